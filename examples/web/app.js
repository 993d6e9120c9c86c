// A liveness check from a web page: connect to the service, list the
// cameras, show the preview, run the check, show the verdict and the best
// face. Every request is answered by one reply (its command plus one); the
// service also pushes preview frames and liveness results at any time.
"use strict";

const $ = (id) => document.getElementById(id);

// What the livenessResult of a LiveDetectInfo means.
const VERDICTS = {
  0: "live: the person passed",
  27000000: "not passed: unknown error",
  27000001: "not passed: the face is too far left",
  27000002: "not passed: the face is too far right",
  27000003: "not passed: the face is too near the top or bottom edge",
  27000004: "not passed: more than one face",
  27000005: "camera lost",
  27000006: "time-out: no live face in time",
  26121082: "not passed: not a live face",
};

function log(line) {
  const el = $("log");
  el.textContent += line + "\n";
  el.scrollTop = el.scrollHeight;
}

function setStatus(text) { $("status").textContent = text; }

class Service {
  constructor(url) {
    this.url = url;
    this.waiting = new Map();  // reply command -> {resolve, reject, timer}
    this.onFrame = () => {};
    this.onVerdict = () => {};
  }

  open() {
    return new Promise((resolve, reject) => {
      this.ws = new WebSocket(this.url);
      this.ws.binaryType = "arraybuffer";
      this.ws.onopen = () => resolve();
      this.ws.onerror = () => reject(new Error("cannot connect to " + this.url +
        " (is Warden running, and is this page's origin allowed?)"));
      this.ws.onclose = () => {
        for (const w of this.waiting.values()) w.reject(new Error("the connection closed"));
        this.waiting.clear();
        setStatus("disconnected");
      };
      this.ws.onmessage = (event) => this.received(event.data);
    });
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
      this.onVerdict(m.int32(2));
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
      const reply = command + 1;
      const timer = setTimeout(() => {
        this.waiting.delete(reply);
        reject(new Error(name + ": no reply"));
      }, timeoutMs);
      this.waiting.set(reply, {
        timer,
        reject,
        resolve: (m) => {
          const code = m.int32(2);
          log(name + ": code " + code);
          if (code !== 0) reject(new Error(name + " failed with code " + code));
          else resolve(m);
        },
      });
      this.ws.send(Wire.encode(command, fields));
    });
  }

  close() { if (this.ws) this.ws.close(); }
}

let service = null;
let frames = 0;
let frameUrl = null;
let verdictWaiter = null;

function showFrame(jpeg, width, height) {
  const url = URL.createObjectURL(new Blob([jpeg], { type: "image/jpeg" }));
  const img = $("preview");
  img.onload = () => { if (frameUrl) URL.revokeObjectURL(frameUrl); frameUrl = url; };
  img.src = url;
  frames += 1;
  $("frames").textContent = frames + " frames, " + width + "x" + height;
  $("frames").dataset.count = frames;
}

async function connect() {
  $("connect").disabled = true;
  try {
    if (service) service.close();
    service = new Service($("service").value);
    service.onFrame = showFrame;
    service.onVerdict = (result) => { if (verdictWaiter) verdictWaiter(result); };
    setStatus("connecting...");
    await service.open();
    const version = await service.request("GetVersion", Wire.cmd.GetVersionReq);
    log("version " + version.string(4));
    // Engine for the 3D camera (camera type 2), whose verdict comes from the camera.
    await service.request("Init", Wire.cmd.InitReq, { 2: 2 });
    const cameras = await service.request("EnumCamera", Wire.cmd.EnumCameraReq);
    // val is a JSON object whose camList is itself a JSON text.
    const list = JSON.parse(JSON.parse(cameras.string(3)).camList || "[]");
    const select = $("cameras");
    select.textContent = "";
    for (const cam of list) {
      const option = document.createElement("option");
      option.value = cam.name;
      option.textContent = cam.name + " (" + cam.vid + ":" + cam.pid + ")";
      select.appendChild(option);
    }
    setStatus(list.length ? "connected: " + list.length + " camera(s)" : "connected: no camera");
    $("start").disabled = list.length === 0;
  } catch (e) {
    setStatus(e.message);
    $("connect").disabled = false;
  }
}

async function startPreview() {
  $("start").disabled = true;
  try {
    // OpenByName (3) with the visible camera's name; camType 1 visible.
    await service.request("OpenCamera", Wire.cmd.OpenCameraReq, { 2: 3, 3: 1, 8: $("cameras").value });
    // camType 0 all, mediaType 2 MJPG, width, height, fps.
    await service.request("SetCameraFormat", Wire.cmd.SetCameraFormatReq,
                          { 3: 2, 4: 640, 5: 480, 6: 15 });
    await service.request("StartPreview", Wire.cmd.StartPreviewReq);
    setStatus("preview running");
    $("check").disabled = false;
    $("stop").disabled = false;
  } catch (e) {
    setStatus(e.message);
  }
}

async function checkLiveness() {
  $("check").disabled = true;
  const timeoutMs = 15000;
  const verdict = $("verdict");
  verdict.textContent = "checking: look at the camera...";
  delete verdict.dataset.result;
  $("bestface").removeAttribute("src");
  try {
    const result = new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("no verdict came")), timeoutMs + 10000);
      verdictWaiter = (code) => { clearTimeout(timer); verdictWaiter = null; resolve(code); };
    });
    // type 0: liveness, with the time-out in milliseconds.
    await service.request("StartLiveDetect", Wire.cmd.StartLiveDetectReq, { 2: 0, 3: timeoutMs });
    const code = await result;
    log("LiveDetectInfo: livenessResult " + code);
    verdict.textContent = VERDICTS[code] || "not passed: code " + code;
    verdict.dataset.result = code;
    if (code === 0) {
      // faceType 0 crop, imgType 0 visible, imgFormat 0 JPEG.
      const best = await service.request("GetBestFace", Wire.cmd.GetBestFaceReq, {});
      const face = JSON.parse(best.string(4));
      $("bestface").src = "data:image/jpeg;base64," + face.image;
      const r = face.face_rect || {};
      $("facerect").textContent = "face at " + r.x + "," + r.y + ", " + r.w + "x" + r.h;
    }
  } catch (e) {
    verdictWaiter = null;
    verdict.textContent = e.message;
  }
  $("check").disabled = false;
}

async function stop() {
  $("stop").disabled = true;
  $("check").disabled = true;
  try {
    await service.request("StopPreview", Wire.cmd.StopPreviewReq);
    await service.request("CloseCamera", Wire.cmd.CloseCameraReq);
    await service.request("UnInit", Wire.cmd.UnInitReq);
  } catch (e) {
    setStatus(e.message);
  }
  service.close();
  $("connect").disabled = false;
  $("start").disabled = true;
}

window.addEventListener("load", () => {
  // ?service=ws://host:port/ names another service than the default.
  const named = new URLSearchParams(location.search).get("service");
  if (named) $("service").value = named;
  $("connect").onclick = connect;
  $("start").onclick = startPreview;
  $("check").onclick = checkLiveness;
  $("stop").onclick = stop;
});
