// A liveness check from a web page: connect to the service, make an engine
// for the chosen camera type, show the preview, run the check, show the
// verdict and the best face. Every request is answered by one reply (its
// command plus one); the service also pushes preview frames and liveness
// results at any time. After any failure the page releases what it holds
// and stays usable: the reason stays on screen and in the log.
"use strict";

const $ = (id) => document.getElementById(id);

// The words of the codes, made by the build from the code tables the tools
// print (codes.js); a page served without it shows the numbers alone.
const Words = typeof PageCodes === "undefined" ? null : PageCodes;

// The engine camera types of Init: which camera OpenCamera opens
// automatically (camType 1 the visible camera, 0 both cameras of a module
// pair), whether a listed camera can be opened by its name, and whether the
// camera asks for actions.
const CAMERA_TYPES = {
  2: { name: "3D camera", camType: 1, byName: true },
  1: { name: "visible + near-infrared pair", camType: 0, byName: false },
  4: { name: "visible + depth-and-infrared pair", camType: 0, byName: false },
  0: { name: "action camera", camType: 1, byName: true, actions: true },
};

// The actions of the action camera and their ids in SetActionList.
const ACTIONS = { prepare: 1, left: 2, right: 4, blink: 8, mouth: 16, up: 32, down: 64, shake: 128 };
const ACTION_SECONDS = 5;
const MAX_ACTIONS = 10;

const LIVE = 0;
const TIMEOUT = 27000006;

function replyWords(code) {
  if (!Words) return "code " + code;
  return "code " + code + ": " + (Words.reply[code] || "unknown code");
}

function verdictWords(code) {
  if (code === LIVE) return "live: the person passed";
  const words = Words ? Words.event[code] : null;
  if (code === TIMEOUT) return (words || "time-out") + " (" + code + ")";
  // A code no table knows is the camera's own last result (the 3D camera's
  // firmware code).
  return "not passed: " + (words || "the camera's last result") + " (" + code + ")";
}

function log(line) {
  const el = $("log");
  el.textContent += line + "\n";
  el.scrollTop = el.scrollHeight;
}

function setStatus(text) { $("status").textContent = text; }

// A failure's text stays until the next action starts.
function showProblem(text) {
  $("message").textContent = text;
  log(text);
}

function clearProblem() { $("message").textContent = ""; }

// A failed step; when the connection was lost, the reason already shown
// (why it closed) stays and the step's failure goes to the log.
function reportFailure(text) {
  if (state.service === null && $("message").textContent) log(text);
  else showProblem(text);
}

class RequestError extends Error {}

class Service {
  constructor(url) {
    this.url = url;
    this.waiting = new Map();  // reply command -> {resolve, reject, timer}
    this.verdict = null;       // {resolve, reject, timer} while a check waits
    this.onFrame = () => {};
    this.onClosed = () => {};
  }

  // Resolves once the connection is open; rejects with the browser's
  // reason, which never says why (the page asks whyNoConnection).
  open(timeoutMs = 10000) {
    return new Promise((resolve, reject) => {
      try {
        this.ws = new WebSocket(this.url);
      } catch (e) {
        const error = new Error(e.message);
        error.badAddress = true;
        reject(error);
        return;
      }
      this.ws.binaryType = "arraybuffer";
      let opened = false;
      const timer = setTimeout(() => { if (!opened) this.ws.close(); }, timeoutMs);
      this.ws.onopen = () => { opened = true; clearTimeout(timer); resolve(); };
      this.ws.onclose = (event) => {
        clearTimeout(timer);
        if (!opened) {
          reject(new Error("the connection did not open (close code " + event.code + ")"));
          return;
        }
        this.failAll(new Error("the connection closed"));
        this.onClosed(event);
      };
      this.ws.onmessage = (event) => this.received(event.data);
    });
  }

  failAll(error) {
    for (const w of this.waiting.values()) { clearTimeout(w.timer); w.reject(error); }
    this.waiting.clear();
    this.cancelVerdict(error);
  }

  received(data) {
    let m;
    try {
      m = Wire.decode(data);
    } catch (e) {
      log("unreadable message: " + e.message);
      return;
    }
    if (m.command === Wire.cmd.SendVideoStream) {
      this.onFrame(m.bytes(4), m.int32(5), m.int32(6));
    } else if (m.command === Wire.cmd.LiveDetectInfo) {
      const code = m.int32(2);
      log("LiveDetectInfo: livenessResult " + code);
      const v = this.takeVerdict();
      if (v) v.resolve(code);
    } else if (this.waiting.has(m.command)) {
      const w = this.waiting.get(m.command);
      this.waiting.delete(m.command);
      clearTimeout(w.timer);
      w.resolve(m);
    }
  }

  // Sends a request and waits for its reply; rejects when the reply's code
  // is not 0 or no reply comes.
  request(name, command, fields = {}, timeoutMs = 20000) {
    return new Promise((resolve, reject) => {
      if (!this.ws || this.ws.readyState !== WebSocket.OPEN) {
        reject(new RequestError(name + ": not connected"));
        return;
      }
      const reply = command + 1;
      const timer = setTimeout(() => {
        this.waiting.delete(reply);
        reject(new RequestError(name + ": no reply within " + timeoutMs / 1000 + " s"));
      }, timeoutMs);
      this.waiting.set(reply, {
        timer,
        reject,
        resolve: (m) => {
          const code = m.int32(2);
          log(name + ": " + replyWords(code));
          if (code !== 0) reject(new RequestError(name + " failed with " + replyWords(code)));
          else resolve(m);
        },
      });
      log(name + " ...");
      this.ws.send(Wire.encode(command, fields));
    });
  }

  // The next LiveDetectInfo's livenessResult; rejects after waitMs.
  waitVerdict(waitMs) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.verdict = null;
        reject(new Error("no verdict came within " + Math.round(waitMs / 1000) + " s"));
      }, waitMs);
      this.verdict = { resolve, reject, timer };
    });
  }

  // The check's waiter with its timer stopped, and none left waiting;
  // null when no check waits.
  takeVerdict() {
    const v = this.verdict;
    this.verdict = null;
    if (v) clearTimeout(v.timer);
    return v;
  }

  cancelVerdict(error) {
    const v = this.takeVerdict();
    if (v) v.reject(error);
  }

  close() { if (this.ws) this.ws.close(); }
}

// Why a connection did not open, as far as a page can tell: the browser
// hides the answer of a refused upgrade, so a plain request to the same
// address tells "nothing there" from "something there that said no".
async function whyNoConnection(url, error) {
  if (error.badAddress) return "\"" + url + "\" is not a WebSocket address (ws://host:port/): " + error.message;
  const page = location.href.split("?")[0];
  if (location.protocol === "file:") {
    return "Cannot connect to " + url + ": this page was opened from a file (" + page + "), so " +
      "the browser sends the Origin \"null\", which the service refuses. Serve the page's folder " +
      "over http://127.0.0.1 or http://localhost instead, e.g.\n" +
      "  python3 -m http.server 8000 --bind 127.0.0.1 --directory build/release/bin/web";
  }
  let answered = false;
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), 3000);
  try {
    await fetch(url.replace(/^ws/i, "http"), { mode: "no-cors", cache: "no-store", signal: abort.signal });
    answered = true;
  } catch (e) {
    answered = false;
  }
  clearTimeout(timer);
  if (!answered) {
    return "Cannot connect to " + url + ": no service answers at that address. Is Warden running " +
      "(make run), and are the host and port right (port of [Service] in vigil_config.ini, 9010 " +
      "by default)?";
  }
  return "Cannot connect to " + url + ": something answers at that address but refused the " +
    "WebSocket connection. Warden refuses pages whose origin is not allowed: this page's origin " +
    location.origin + " must be in allowedOrigins of [Service] in vigil_config.ini. Otherwise " +
    "it serves too many clients already, or what answers there is not Warden (a wrong port?).";
}

// What the page holds on the service.
const state = {
  service: null,
  engineType: null,  // camera type of the engine held, null for none
  opened: false,
  started: false,
  checking: false,
  busy: false,  // a sequence of requests is running
};
let frames = 0;
let frameUrl = null;

function chosenType() { return Number($("camtype").value); }

// Every control follows from the state, so no failure can leave the page
// with everything disabled.
function refresh() {
  const connected = state.service !== null;
  const idle = !state.busy && !state.checking;
  const type = CAMERA_TYPES[chosenType()];
  $("connect").disabled = state.busy || connected;
  $("disconnect").disabled = state.busy || !connected;
  $("service").disabled = state.busy || connected;
  $("camtype").disabled = !idle || state.started;
  $("actions").disabled = !idle || state.started;
  $("actionsrow").hidden = !type.actions;
  $("cameras").disabled = !idle || state.started || !type.byName;
  $("timeout").disabled = !idle;
  $("start").disabled = !idle || !connected || state.started;
  $("check").disabled = !idle || !state.started;
  $("stop").disabled = state.busy || !state.started;
}

// Runs one sequence of requests with the controls disabled; whatever
// happens, they come back.
async function busy(work) {
  state.busy = true;
  refresh();
  try {
    await work();
  } finally {
    state.busy = false;
    refresh();
  }
}

function showFrame(jpeg, width, height) {
  const url = URL.createObjectURL(new Blob([jpeg], { type: "image/jpeg" }));
  const img = $("preview");
  img.onload = () => { if (frameUrl) URL.revokeObjectURL(frameUrl); frameUrl = url; };
  img.src = url;
  frames += 1;
  $("frames").textContent = frames + " frames, " + width + "x" + height;
  $("frames").dataset.count = frames;
}

function fillCameras(list) {
  const select = $("cameras");
  select.textContent = "";
  const auto = document.createElement("option");
  auto.value = "";
  auto.textContent = "automatic";
  select.appendChild(auto);
  for (const cam of list) {
    const option = document.createElement("option");
    option.value = cam.name;
    option.textContent = cam.name + " (" + cam.vid + ":" + cam.pid + ")";
    select.appendChild(option);
  }
}

// Releases the engine held (if any) and makes one for the camera type.
async function makeEngine(type) {
  const service = state.service;
  if (state.engineType !== null) {
    state.engineType = null;
    await service.request("UnInit", Wire.cmd.UnInitReq);
  }
  await service.request("Init", Wire.cmd.InitReq, { 2: type });
  state.engineType = type;
  const cameras = await service.request("EnumCamera", Wire.cmd.EnumCameraReq);
  // val is a JSON object whose camList is itself a JSON text.
  const list = JSON.parse(JSON.parse(cameras.string(3)).camList || "[]");
  fillCameras(list);
  setStatus("connected, engine for camera type " + type + " (" + CAMERA_TYPES[type].name + "): " +
            (list.length ? list.length + " camera(s) listed" : "no camera listed"));
}

// The page holds no connection any more, and so no engine, camera or preview.
function forgetConnection() {
  state.service = null;
  state.engineType = null;
  state.opened = state.started = false;
  setStatus("not connected");
}

// The connection ended without the page asking.
function connectionLost(service, event) {
  if (state.service !== service) return;
  forgetConnection();
  const text = "The connection to " + service.url + " closed (code " + event.code + "): the " +
    "service stopped, or it cut this page (a page that stops reading or sends nothing for long).";
  if ($("message").textContent) log(text);
  else showProblem(text);
  refresh();
}

async function connect() {
  clearProblem();
  await busy(async () => {
    const url = $("service").value.trim();
    const service = new Service(url);
    service.onFrame = showFrame;
    setStatus("connecting...");
    log("connecting to " + url);
    try {
      await service.open();
    } catch (e) {
      setStatus("not connected");
      log("WebSocket: " + e.message);
      showProblem(await whyNoConnection(url, e));
      return;
    }
    state.service = service;
    service.onClosed = (event) => connectionLost(service, event);
    setStatus("connected");
    try {
      const version = await service.request("GetVersion", Wire.cmd.GetVersionReq);
      log("version " + version.string(4));
      await makeEngine(chosenType());
    } catch (e) {
      // Connected without an engine: Start preview asks for one again.
      reportFailure(e.message);
    }
  });
}

// The action list of the action camera as SetActionList's JSON text.
function actionList(text) {
  const items = [];
  for (const word of text.split(/[\s,]+/).filter(Boolean)) {
    const [name, seconds = String(ACTION_SECONDS)] = word.split(":");
    const id = ACTIONS[name.toLowerCase()];
    if (!id) throw new Error("unknown action \"" + name + "\": the actions are " + Object.keys(ACTIONS).join(", "));
    const s = Number(seconds);
    if (!Number.isInteger(s) || s < 1 || s > 600) {
      throw new Error("action " + name + ": the seconds must be a whole number from 1 to 600");
    }
    items.push({ act_id: id, act_timeout_seconds: s });
  }
  if (items.length === 0 || items.length > MAX_ACTIONS) {
    throw new Error("the action camera needs 1 to " + MAX_ACTIONS + " actions, e.g. \"prepare blink mouth\"");
  }
  return JSON.stringify(items);
}

// Stops the preview and closes the camera, as far as they are held; a
// failure here is logged, the state is cleared anyway.
async function releaseCamera() {
  const service = state.service;
  if (state.started) {
    state.started = false;
    try { await service.request("StopPreview", Wire.cmd.StopPreviewReq); } catch (e) { log(e.message); }
  }
  if (state.opened) {
    state.opened = false;
    try { await service.request("CloseCamera", Wire.cmd.CloseCameraReq); } catch (e) { log(e.message); }
  }
}

async function startPreview() {
  clearProblem();
  await busy(async () => {
    const service = state.service;
    const typeNumber = chosenType();
    const type = CAMERA_TYPES[typeNumber];
    let step = "";
    try {
      const actions = type.actions ? actionList($("actions").value) : null;
      if (state.engineType !== typeNumber) await makeEngine(typeNumber);
      const name = type.byName ? $("cameras").value : "";
      step = "OpenCamera";
      // openType 3 by name (the visible camera's), else 0 automatic.
      await service.request("OpenCamera", Wire.cmd.OpenCameraReq,
                            name ? { 2: 3, 3: type.camType, 8: name } : { 2: 0, 3: type.camType });
      state.opened = true;
      step = "";
      // camType 0 all, mediaType 2 MJPG, width, height, fps.
      await service.request("SetCameraFormat", Wire.cmd.SetCameraFormatReq, { 3: 2, 4: 640, 5: 480, 6: 15 });
      if (actions) await service.request("SetActionList", Wire.cmd.SetActionListReq, { 2: actions });
      await service.request("StartPreview", Wire.cmd.StartPreviewReq);
      state.started = true;
      setStatus("preview running: camera type " + typeNumber + " (" + type.name + ")");
    } catch (e) {
      let text = e.message;
      if (step === "OpenCamera") {
        text += ". Is camera type " + typeNumber + " (" + type.name + ") the type of this camera? " +
          "Choose another type and start again.";
      }
      reportFailure(text);
      await releaseCamera();
    }
  });
}

async function checkLiveness() {
  clearProblem();
  const seconds = Number($("timeout").value);
  if (!Number.isInteger(seconds) || seconds < 1 || seconds > 600) {
    showProblem("The time-out must be a whole number of seconds from 1 to 600.");
    return;
  }
  const service = state.service;
  const verdict = $("verdict");
  delete verdict.dataset.result;
  $("bestface").removeAttribute("src");
  $("facerect").textContent = "";
  state.checking = true;
  refresh();
  // How long the check has run, against its time-out.
  const began = performance.now();
  const tick = () => {
    const elapsed = Math.floor((performance.now() - began) / 1000);
    verdict.dataset.elapsed = elapsed;
    verdict.textContent = "checking: " + elapsed + " s of " + seconds + " s, look at the camera...";
  };
  tick();
  const ticker = setInterval(tick, 250);
  try {
    // The engine reports its own time-out; the margin covers a slow start.
    const result = service.waitVerdict(seconds * 1000 + 10000);
    result.catch(() => {});
    try {
      // type 0: liveness, with the time-out in milliseconds.
      await service.request("StartLiveDetect", Wire.cmd.StartLiveDetectReq, { 2: 0, 3: seconds * 1000 });
    } catch (e) {
      service.cancelVerdict(e);
      throw e;
    }
    const code = await result;
    clearInterval(ticker);
    verdict.textContent = verdictWords(code);
    verdict.dataset.result = code;
    if (code === LIVE) {
      // faceType 0 crop, imgType 0 visible, imgFormat 0 JPEG.
      const best = await service.request("GetBestFace", Wire.cmd.GetBestFaceReq, {});
      const face = JSON.parse(best.string(4));
      $("bestface").src = "data:image/jpeg;base64," + face.image;
      const r = face.face_rect || {};
      $("facerect").textContent = "face at " + r.x + "," + r.y + ", " + r.w + "x" + r.h;
    }
  } catch (e) {
    clearInterval(ticker);
    if (verdict.dataset.result === undefined) verdict.textContent = "no verdict";
    reportFailure(e.message);
  } finally {
    clearInterval(ticker);
    state.checking = false;
    refresh();
  }
}

async function stopPreview() {
  clearProblem();
  const checking = state.checking;
  await busy(async () => {
    if (checking) {
      state.service.cancelVerdict(new Error("the check was stopped"));
      try { await state.service.request("StopLiveDetect", Wire.cmd.StopLiveDetectReq); } catch (e) { log(e.message); }
    }
    await releaseCamera();
    if (state.service) setStatus("connected, engine for camera type " + state.engineType);
  });
}

async function disconnect() {
  clearProblem();
  await busy(async () => {
    const service = state.service;
    if (!service) return;
    service.cancelVerdict(new Error("disconnected"));
    await releaseCamera();
    if (state.engineType !== null) {
      state.engineType = null;
      try { await service.request("UnInit", Wire.cmd.UnInitReq); } catch (e) { log(e.message); }
    }
    state.service = null;
    service.close();
    setStatus("not connected");
  });
}

// A new camera type while connected: the engine is made again at once, so
// the camera list is the new type's.
async function typeChanged() {
  refresh();
  if (!state.service || state.started) return;
  clearProblem();
  await busy(async () => {
    try {
      await makeEngine(chosenType());
    } catch (e) {
      reportFailure(e.message);
    }
  });
}

// A page that goes (another address, a reload, a closed tab) closes its
// connection, and with it the service releases the engine at once. The
// browser may keep a page that is left in its back/forward cache without
// ending the connection: frozen there, it no longer reads, and the service
// would hold the engine for the next page until it noticed. A page that
// comes back from that cache starts unconnected.
window.addEventListener("pagehide", () => {
  const service = state.service;
  if (!service) return;
  forgetConnection();
  service.failAll(new Error("the page was left"));
  service.close();
  refresh();
});

window.addEventListener("load", () => {
  // ?service=ws://host:port/ names another service than the default.
  const named = new URLSearchParams(location.search).get("service");
  if (named) $("service").value = named;
  $("connect").onclick = connect;
  $("disconnect").onclick = disconnect;
  $("camtype").onchange = typeChanged;
  $("start").onclick = startPreview;
  $("check").onclick = checkLiveness;
  $("stop").onclick = stopPreview;
  if (!Words) {
    showProblem("codes.js is missing, so codes are shown as numbers: it is made by the build; " +
                "serve the folder bin/web of the build's output folder.");
  }
  refresh();
});
