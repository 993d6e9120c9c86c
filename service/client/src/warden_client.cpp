/*
 * Implements the client in two layers: a Boost.Beast WebSocket connection, and a scripted liveness
 * check that drives it. Connect resolves, connects and upgrades on the calling thread by running
 * the io_context itself, then starts a read loop and hands the io_context to one I/O thread.
 * Received messages are queued in an inbox under a mutex and condition variable, where Read waits
 * for them; writes are posted to the I/O thread and drained one at a time. The check sends each
 * request, waits for the reply whose command is the request's plus one, and tallies pushed frames
 * and verdicts in between. Whatever the check opened is released by Finish, even after a failed
 * step.
 */
#include "warden/warden_client.h"

#include <json/json.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <memory>

#include "bedrock/vq_codec.h"
#include "reply_codes.h"
#include "vigil/vigil.h"

namespace wardenclient {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// The connection runs on one I/O thread: a read loop that queues every
// message, and writes posted to it in order. Lock order: only m_lock.
struct Connection::Impl {
    // Run first on the caller's thread during Connect's handshake, then by thread for the rest of
    // the connection.
    asio::io_context io;
    websocket::stream<beast::tcp_stream> ws{io};
    std::thread thread;
    beast::flat_buffer buffer;
    // Held by shared_ptr so each message's bytes stay alive until its async_write completes; the
    // front entry is the one being written.
    std::deque<std::shared_ptr<std::string>> outbox;  // I/O thread only
    // True while an async_write is in flight, so SendBytes queues instead of starting a second
    // write on the stream at the same time.
    bool writing = false;                             // I/O thread only

    std::mutex lock;
    std::condition_variable changed;
    // Filled by the read loop on the I/O thread and drained by Read on the caller's thread, both
    // under lock.
    std::deque<std::string> inbox;
    bool ended = false;
    int closeCode = 0;

    // Records the end only once. closeCode is taken from the server's close frame only when the
    // read failed with websocket::error::closed; any other error, such as a reset, leaves it 0.
    // The notify wakes Read and Close waiting on changed.
    void End(const beast::error_code& ec) {
        std::lock_guard<std::mutex> guard(lock);
        if (ended) return;
        ended = true;
        closeCode = ec == websocket::error::closed ? ws.reason().code : 0;
        changed.notify_all();
    }

    // One read is in flight at a time; each completion queues the message, empties the buffer and
    // starts the next read, so the loop stops only at the first read error.
    void ReadNext() {
        ws.async_read(buffer, [this](beast::error_code ec, std::size_t) {
            if (ec) {
                End(ec);
                return;
            }
            {
                std::lock_guard<std::mutex> guard(lock);
                inbox.push_back(beast::buffers_to_string(buffer.data()));
            }
            // Without the consume, the next message would be appended to this one's bytes in the
            // buffer.
            buffer.consume(buffer.size());
            changed.notify_all();
            ReadNext();
        });
    }

    // Runs only on the I/O thread with outbox not empty; it writes the front entry and calls
    // itself until the queue is drained. After a write error the rest of the queue is dropped and
    // writing is cleared, so a later post starts afresh.
    void WriteNext() {
        writing = true;
        ws.async_write(asio::buffer(*outbox.front()), [this](beast::error_code ec, std::size_t) {
            outbox.pop_front();
            if (ec || outbox.empty()) {
                writing = false;
                if (ec) outbox.clear();
                return;
            }
            WriteNext();
        });
    }

    // Taken under lock because ended is set on the I/O thread.
    bool Ended() {
        std::lock_guard<std::mutex> guard(lock);
        return ended;
    }
};

Connection::Connection() : m_impl(new Impl) {}

// Close returns at once when Connect never started the I/O thread.
Connection::~Connection() {
    Close();
}

// Meant to be called once per Connection. The expiry set before connect stays until expires_never,
// so timeout covers the TCP connect and the handshake together.
bool Connection::Connect(const std::string& host, int port, std::string* error,
                         const std::string& origin, std::chrono::milliseconds timeout) {
    Impl& s = *m_impl;
    beast::error_code ec;
    tcp::resolver resolver(s.io);
    // The resolver may give several addresses; connect tries each in turn until one succeeds.
    auto endpoints = resolver.resolve(host, std::to_string(port), ec);
    if (ec) {
        if (error) *error = "cannot resolve " + host + ": " + ec.message();
        return false;
    }
    beast::tcp_stream& stream = s.ws.next_layer();
    stream.expires_after(timeout);
    stream.connect(endpoints, ec);
    if (ec) {
        if (error) *error = "cannot connect to " + EndpointText(host, port) + ": " + ec.message();
        return false;
    }
    // The decorator runs when the upgrade request is built, after Connect's arguments are gone, so
    // origin is captured by value.
    s.ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
        if (!origin.empty()) req.set(http::field::origin, origin);
    }));
    // 64u << 20 is 67,108,864 bytes; a larger incoming message fails the read, which ends the
    // connection through End.
    s.ws.read_message_max(64u << 20);
    // The asynchronous handshake keeps the server's answer when it declines.
    websocket::response_type response;
    beast::error_code handshakeError;
    // The handler only stores the error; io.run returns once the handshake completes, since it is
    // the only work queued.
    s.ws.async_handshake(response, EndpointText(host, port), "/",
                         [&handshakeError](beast::error_code e) { handshakeError = e; });
    s.io.run();
    // run left the io_context stopped; without restart the I/O thread's run below would return at
    // once.
    s.io.restart();
    m_httpStatus = static_cast<int>(response.result_int());
    if (handshakeError) {
        if (error)
            *error = "WebSocket upgrade refused (HTTP " + std::to_string(m_httpStatus) +
                     "): " + handshakeError.message();
        return false;
    }
    // Clears the connect time-out, so an idle connection is not cut off later.
    stream.expires_never();
    s.ws.binary(true);
    // The first read is queued before the thread starts, so io.run has work and keeps running.
    s.ReadNext();
    // Captures the Impl by reference; it lives until the destructor, whose Close joins this thread
    // first.
    s.thread = std::thread([&s] { s.io.run(); });
    return true;
}

bool Connection::SendBytes(const std::string& bytes) {
    Impl& s = *m_impl;
    // False before a successful Connect or after the end; true means only that the message was
    // queued, not that it was delivered.
    if (!s.thread.joinable() || s.Ended()) return false;
    // Copied because the caller's string may be gone before the I/O thread writes it.
    auto copy = std::make_shared<std::string>(bytes);
    // outbox and writing are only touched inside handlers on the I/O thread, so they need no lock.
    asio::post(s.io, [&s, copy] {
        s.outbox.push_back(copy);
        if (!s.writing) s.WriteNext();
    });
    return true;
}

bool Connection::Send(const google::protobuf::MessageLite& message) {
    std::string bytes;
    if (!message.SerializeToString(&bytes)) return false;
    return SendBytes(bytes);
}

// Messages received before the end are still returned after it; false comes only when the inbox is
// empty. A timeout of 0 checks the inbox without waiting.
bool Connection::Read(std::string* bytes, std::chrono::milliseconds timeout) {
    Impl& s = *m_impl;
    std::unique_lock<std::mutex> guard(s.lock);
    if (!s.changed.wait_for(guard, timeout, [&s] { return !s.inbox.empty() || s.ended; }))
        return false;
    if (s.inbox.empty()) return false;
    *bytes = std::move(s.inbox.front());
    s.inbox.pop_front();
    return true;
}

bool Connection::ReadCommand(uint32_t command, std::string* bytes,
                             std::chrono::milliseconds timeout,
                             const std::function<void(uint32_t, const std::string&)>& onOther) {
    // One deadline spans every read, so messages for other commands do not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string message;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // duration_cast truncates: with 0.6 ms left, left is 0 ms and the loop stops rather than
        // waiting on a zero time-out.
        if (left.count() <= 0 || !Read(&message, left)) return false;
        // A message that does not parse gives -1, which matches no command and reaches onOther as
        // 0xFFFFFFFF.
        const int64_t got = CommandOf(message);
        if (got == static_cast<int64_t>(command)) {
            *bytes = std::move(message);
            return true;
        }
        // message is overwritten on the next pass, so onOther must copy what it keeps.
        if (onOther) onOther(static_cast<uint32_t>(got), message);
    }
}

bool Connection::Closed() {
    return m_impl->Ended();
}

int Connection::CloseCode() {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    return m_impl->closeCode;
}

// Calling it twice is harmless: after the join the thread is no longer joinable. Once the server
// echoes the close, the read loop fails and End wakes the wait below; after 5 s it gives up
// waiting.
void Connection::Close() {
    Impl& s = *m_impl;
    if (!s.thread.joinable()) return;
    if (!s.Ended()) {
        // Posted because the stream may only be used from the I/O thread while it runs.
        asio::post(s.io, [&s] {
            s.ws.async_close(websocket::close_code::normal, [](beast::error_code) {});
        });
        std::unique_lock<std::mutex> guard(s.lock);
        s.changed.wait_for(guard, std::chrono::seconds(5), [&s] { return s.ended; });
    }
    // stop abandons the pending read, so run returns and the join completes.
    s.io.stop();
    s.thread.join();
}

// A host with a colon and no bracket is taken as IPv6: "::1", 9010 gives "[::1]:9010", "[::1]"
// stays as written, "localhost" gives "localhost:9010". An empty host is safe since front() is
// reached only after a colon was found.
std::string EndpointText(const std::string& host, int port) {
    const bool v6 = host.find(':') != std::string::npos && host.front() != '[';
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

const char* ReplyCodeText(int code) {
    return warden_reply_code_text(code);
}

// Codes vigil_code_text does not name come back as "unknown code" and are reported as the camera's
// own last result.
std::string LivenessResultText(int result) {
    if (result == 0) return "passed";
    const std::string text = vigil_code_text(result);
    return text == "unknown code" ? "the camera's last result" : text;
}

// Parses the bytes as HeaderInfo only; protobuf skips fields HeaderInfo does not know, and a
// message with no header reads as command 0.
int64_t CommandOf(const std::string& bytes) {
    pb::HeaderInfo header;
    if (!header.ParseFromString(bytes)) return -1;
    return header.header().command();
}

// ---------------------------------------------------------------------------
// The action list

namespace {

// The engine's action keys, with the words this client says them in.
const struct {
    // The table's order is the order ActionNames lists the actions in.
    int id;
    const char* name;
} kActions[] = {{LIVE_ACTION_PREPARE, "prepare"},      {LIVE_ACTION_LEFT, "left"},
                {LIVE_ACTION_RIGHT, "right"},          {LIVE_ACTION_BLINK, "blink"},
                {LIVE_ACTION_MOUTH, "mouth"},          {LIVE_ACTION_HEAD_UP, "head up"},
                {LIVE_ACTION_HEAD_DOWN, "head down"},  {LIVE_ACTION_HEAD_SHAKE, "head shake"},
                {LIVE_ACTION_ANTI_HACK, "anti-hack"}};

// The service reads act_id and act_timeout_seconds as ints (jsoncpp's
// asInt): a text fails the whole request, and true or 5.5 would be read as
// another number than the one written (1, 5), so only a whole number that
// fits an int is taken. A missing value (or null) reads as 0.
// Empty when v is such a number, else why not, after the key's name.
std::string NotAnInt(const Json::Value& v) {
    if (v.isNull() || v.isInt()) return std::string();
    if (v.isString()) return " is a JSON text, not a number: write it without quotes";
    // Indentation off so the value prints on one line, e.g. " is 5.5, not a whole number that fits
    // an int".
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return " is " + Json::writeString(writer, v) + ", not a whole number that fits an int";
}

// A missing or null act_id is not an int, so it is refused here although NotAnInt lets it through.
bool KnownAction(const Json::Value& id) {
    for (const auto& a : kActions)
        if (id.isInt() && a.id == id.asInt()) return true;
    return false;
}

// jsoncpp's first error as one line: "Line 1, Column 1: Syntax error: ...".
std::string FirstJsonError(const std::string& errors) {
    // Takes at most two lines of jsoncpp's error text, strips their leading '*' and spaces, and
    // joins them with ": "; at = end + 1 steps past the newline.
    std::string out;
    size_t at = 0;
    for (int part = 0; part < 2 && at < errors.size(); ++part) {
        size_t end = errors.find('\n', at);
        if (end == std::string::npos) end = errors.size();
        std::string line = errors.substr(at, end - at);
        // For a line of only '*' and spaces, find_first_not_of gives npos and the erase empties
        // the line, so it is skipped.
        line.erase(0, line.find_first_not_of("* "));
        if (!line.empty()) out += (out.empty() ? "" : ": ") + line;
        at = end + 1;
    }
    return out;
}

std::string ActionNames() {
    std::string names;
    for (const auto& a : kActions)
        names += (names.empty() ? "" : ", ") + std::to_string(a.id) + " " + a.name;
    return names;
}

}  // namespace

std::string ActionListRule() {
    return "1 to " + std::to_string(VIGIL_MAX_ACTIONS) + " actions, act_id one of " + ActionNames();
}

bool CheckActionList(const std::string& text, std::string* why) {
    Json::CharReaderBuilder builder;
    // Strict mode also refuses comments, duplicate keys and text after the value, so the list is
    // taken exactly as the service would take it.
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    // why is written without a null check, so callers must pass one.
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) {
        *why = "not JSON (" + FirstJsonError(errors) + ")";
        return false;
    }
    if (!root.isArray()) {
        *why = "not a JSON list of actions, e.g. [{\"act_id\":8,\"act_timeout_seconds\":5}]";
        return false;
    }
    // The service leaves out empty entries (null, [] and {}).
    Json::ArrayIndex count = 0;
    // empty() is true for null, [] and {}: [{}, {"act_id":1}] counts as 1 action.
    for (const Json::Value& a : root)
        if (!a.empty()) ++count;
    // An empty list is taken, but a detection without actions is not.
    if (count == 0 || count > static_cast<Json::ArrayIndex>(VIGIL_MAX_ACTIONS)) {
        *why = "holds " + std::to_string(count) + " actions: 1 to " +
               std::to_string(VIGIL_MAX_ACTIONS) + " are needed";
        return false;
    }
    // Positions count every entry, empty ones included, so "action 2" points at the second entry
    // as written.
    for (Json::ArrayIndex i = 0; i < root.size(); ++i) {
        const std::string which = "action " + std::to_string(i + 1) + ": ";
        const Json::Value& a = root[i];
        if (a.empty()) continue;
        if (!a.isObject()) {
            *why = which + "not an object with act_id and act_timeout_seconds";
            return false;
        }
        for (const char* key : {"act_id", "act_timeout_seconds"}) {
            // Indexing a const object with a missing key gives null, which NotAnInt accepts and
            // the service reads as 0.
            const std::string notInt = NotAnInt(a[key]);
            if (!notInt.empty()) {
                *why = which + key + notInt;
                return false;
            }
        }
        if (!KnownAction(a["act_id"])) {
            *why = which + "act_id is not one of the actions (" + ActionNames() + ")";
            return false;
        }
        // Any int is taken as the seconds: a stage of 0 seconds or less
        // times out at once.
    }
    return true;
}

// ---------------------------------------------------------------------------
// The liveness check

namespace {

// Pushed messages seen while waiting for replies.
struct Pushes {
    int frames = 0;
    int width = 0;  // the size the first frame's JPEG header gives
    int height = 0;
    bool sizesVary = false;  // a later frame's size was another
    bool detecting = false;  // LiveDetectInfo counts only after the detection was asked for
    bool gotResult = false;
    int result = -1;

    // Called as ReadCommand's onOther while a reply is awaited and by the wait loops directly.
    // Only frames of more than 4 bytes starting FF D8 are counted, and only the first
    // LiveDetectInfo after detecting was set is kept.
    void operator()(uint32_t command, const std::string& bytes) {
        if (command == pb::cmdSendVideoStream) {
            pb::SendVideoStream v;
            if (v.ParseFromString(bytes) && v.imagedata().size() > 4 &&
                static_cast<unsigned char>(v.imagedata()[0]) == 0xFF &&
                static_cast<unsigned char>(v.imagedata()[1]) == 0xD8) {
                // Measure runs before the count rises, so frames == 0 there marks the first frame.
                Measure(v.imagedata());
                ++frames;
            }
        } else if (command == pb::cmdLiveDetectInfo && detecting && !gotResult) {
            pb::LiveDetectInfo info;
            if (info.ParseFromString(bytes)) {
                gotResult = true;
                result = info.livenessresult();
            }
        }
    }

    // The frame's size as its own JPEG header gives it (0 x 0 when the
    // header does not read).
    void Measure(const std::string& jpeg) {
        int w = 0, h = 0, bytes = 0;
        vqJpgDecode2RGB(reinterpret_cast<const unsigned char*>(jpeg.data()),
                        static_cast<int>(jpeg.size()), nullptr, false, &w, &h, &bytes);
        if (frames == 0) {
            width = w;
            height = h;
        } else if (w != width || h != height) {
            sizesVary = true;
        }
    }
};

// A 500-byte text with max 200 gives its first 200 characters then "...(500 bytes)".
std::string Shorten(const std::string& text, size_t max) {
    if (text.size() <= max) return text;
    return text.substr(0, max) + "...(" + std::to_string(text.size()) + " bytes)";
}

// The bytes a Base64 text holds; empty for a text that is not Base64 (the
// reply comes from outside, so it is checked, not trusted).
std::string Base64Image(const std::string& text) {
    // Decodes in two passes: the first, with no buffer, asks for the size needed; the second fills
    // the buffer, which is then cut to the count actually written.
    int needed = 0;
    if (vqBase64Decode(text.c_str(), nullptr, 0, &needed) != 0 || needed <= 0) return std::string();
    std::string bytes(static_cast<size_t>(needed), '\0');
    int written = 0;
    if (vqBase64Decode(text.c_str(), reinterpret_cast<unsigned char*>(&bytes[0]), needed, &written) != 0)
        return std::string();
    bytes.resize(static_cast<size_t>(written));
    return bytes;
}

// A member of a reply's JSON object read as an int; 0 when the object or the
// member is missing or of another type (the reply comes from outside).
int IntMember(const Json::Value& object, const char* key) {
    if (!object.isObject()) return 0;
    const Json::Value& v = object[key];
    return v.isInt() ? v.asInt() : 0;
}

// Holds one run's state: the Pushes tally shared by every wait, and three flags for what Finish
// must undo. Options and print are held by reference, so they must outlive the Check, as they do
// in RunLivenessCheck.
class Check {
public:
    Check(Connection& c, const CheckOptions& o,
          const std::function<void(const std::string&)>& print, CheckResult* r)
        : m_conn(c), m_opt(o), m_print(print), m_result(r) {}

    // Sends the request and waits for its reply; false (and the failure noted)
    // when it does not come or its code is not 0.
    template <typename Rsp>
    bool Ask(const google::protobuf::MessageLite& request, pb::cmdType requestCommand,
             const char* name, Rsp* rsp,
             const std::function<std::string(const Rsp&)>& detail = nullptr) {
        std::string bytes;
        // The reply's command is taken to be the request's plus one.
        const uint32_t want = static_cast<uint32_t>(requestCommand) + 1;
        if (!m_conn.Send(request) ||
            !m_conn.ReadCommand(want, &bytes, m_opt.replyTimeout, std::ref(m_pushes))) {
            Say(std::string(name) + ": no reply");
            // A missing reply is noted with code 0; failedName and failedCommand still tell which
            // step it was.
            Fail(requestCommand, name, 0);
            return false;
        }
        if (!rsp->ParseFromString(bytes)) {
            Say(std::string(name) + ": reply does not parse");
            Fail(requestCommand, name, 0);
            return false;
        }
        std::string line = std::string(name) + ": code " + std::to_string(rsp->code());
        if (rsp->code() != 0) line += std::string(" (") + ReplyCodeText(rsp->code()) + ")";
        if (detail) line += " " + detail(*rsp);
        Say(line);
        if (rsp->code() != 0) {
            Fail(requestCommand, name, rsp->code());
            return false;
        }
        return true;
    }

    // Polls every 200 ms so a closed connection is noticed before the deadline. Frames pushed
    // during StartPreview's wait were already counted, and previewFrames 0 passes at once.
    bool WaitForFrames() {
        const auto deadline = std::chrono::steady_clock::now() + m_opt.replyTimeout;
        std::string bytes;
        while (m_pushes.frames < m_opt.previewFrames &&
               std::chrono::steady_clock::now() < deadline) {
            if (m_conn.Read(&bytes, std::chrono::milliseconds(200)))
                m_pushes(CommandOfOrZero(bytes), bytes);
            if (m_conn.Closed()) break;
        }
        m_result->previewFrames = m_pushes.frames;
        m_result->previewWidth = m_pushes.width;
        m_result->previewHeight = m_pushes.height;
        std::string line = "SendVideoStream: " + std::to_string(m_pushes.frames) + " JPEG frames";
        if (m_pushes.frames > 0) {
            line += ", " + std::to_string(m_pushes.width) + "x" + std::to_string(m_pushes.height);
            if (m_pushes.sizesVary) line += " first, then other sizes";
        }
        Say(line);
        if (m_pushes.frames < m_opt.previewFrames) {
            Fail(pb::cmdSendVideoStream, "SendVideoStream", 0);
            return false;
        }
        return true;
    }

    // Allows the detection's own time plus a reply time: 15000 ms and 20000 ms give 35 s. Frames
    // are counted from the start of the wait, and a verdict already caught during
    // StartLiveDetect's wait skips the loop.
    bool WaitForResult() {
        const auto start = std::chrono::steady_clock::now();
        const auto deadline =
            start + std::chrono::milliseconds(m_opt.detectTimeoutMs) + m_opt.replyTimeout;
        const int framesBefore = m_pushes.frames;
        int said = 0;  // whole seconds reported
        std::string bytes;
        while (!m_pushes.gotResult && std::chrono::steady_clock::now() < deadline) {
            if (m_conn.Read(&bytes, std::chrono::milliseconds(200)))
                m_pushes(CommandOfOrZero(bytes), bytes);
            if (m_conn.Closed()) break;
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::steady_clock::now() - start);
            // Reports once per new whole second: at 1.0 s it says "1 s", then nothing until 2.0 s.
            if (!m_pushes.gotResult && seconds.count() > said) {
                said = static_cast<int>(seconds.count());
                Say("waiting for the verdict: " + std::to_string(said) + " s, " +
                    std::to_string(m_pushes.frames - framesBefore) + " frames");
            }
        }
        if (!m_pushes.gotResult) {
            Say("LiveDetectInfo: none arrived");
            Fail(pb::cmdLiveDetectInfo, "LiveDetectInfo", 0);
            return false;
        }
        m_result->livenessResult = m_pushes.result;
        Say("LiveDetectInfo: livenessResult " + std::to_string(m_pushes.result) + " (" +
            LivenessResultText(m_pushes.result) + ")");
        return true;
    }

    // Each failed step returns with its flags still set; completed stays false, so
    // RunLivenessCheck's Finish releases what was opened.
    void Run() {
        pb::GetVersionRsp version;
        if (!Ask(Request<pb::GetVersionReq>(pb::cmdGetVersionReq), pb::cmdGetVersionReq,
                 "GetVersion", &version,
                 std::function<std::string(const pb::GetVersionRsp&)>(
                     [](const pb::GetVersionRsp& r) { return "version " + r.val(); })))
            return;
        m_result->version = version.val();

        auto init = Request<pb::InitReq>(pb::cmdInitReq);
        init.set_livetype(m_opt.liveType);
        pb::InitRsp initRsp;
        if (!Ask(init, pb::cmdInitReq, "Init", &initRsp)) return;
        // Set only after a 0 reply, so Finish undoes only steps that succeeded; m_opened and
        // m_started follow the same rule.
        m_initialised = true;

        pb::EnumCameraRsp cams;
        if (!Ask(Request<pb::EnumCameraReq>(pb::cmdEnumCameraReq), pb::cmdEnumCameraReq,
                 "EnumCamera", &cams,
                 std::function<std::string(const pb::EnumCameraRsp&)>(
                     [](const pb::EnumCameraRsp& r) {
                         std::string v = r.val();
                         while (!v.empty() && v.back() == '\n') v.pop_back();
                         return v;
                     })))
            return;
        m_result->cameraList = cams.val();

        auto open = Request<pb::OpenCameraReq>(pb::cmdOpenCameraReq);
        open.set_opentype(pb::OpenCameraReq::OpenAuto);
        open.set_camtype(static_cast<pb::CamType>(m_opt.camType));
        pb::OpenCameraRsp openRsp;
        if (!Ask(open, pb::cmdOpenCameraReq, "OpenCamera", &openRsp)) return;
        m_opened = true;

        auto format = Request<pb::SetCameraFormatReq>(pb::cmdSetCameraFormatReq);
        format.set_camtype(pb::Cam_all);
        format.set_mediatype(static_cast<pb::SetCameraFormatReq::MediaType>(m_opt.mediaType));
        format.set_width(m_opt.width);
        format.set_height(m_opt.height);
        format.set_fps(m_opt.fps);
        pb::SetCameraFormatRsp formatRsp;
        if (!Ask(format, pb::cmdSetCameraFormatReq, "SetCameraFormat", &formatRsp)) return;

        if (!m_opt.actionList.empty()) {
            auto actions = Request<pb::SetActionListReq>(pb::cmdSetActionListReq);
            actions.set_action(m_opt.actionList);
            pb::SetActionListRsp actionsRsp;
            if (!Ask(actions, pb::cmdSetActionListReq, "SetActionList", &actionsRsp)) return;
        }

        auto start = Request<pb::StartPreviewReq>(pb::cmdStartPreviewReq);
        start.set_camtype(pb::Cam_all);
        pb::StartPreviewRsp startRsp;
        if (!Ask(start, pb::cmdStartPreviewReq, "StartPreview", &startRsp)) return;
        m_started = true;
        if (!WaitForFrames()) return;

        auto detect = Request<pb::StartLiveDetectReq>(pb::cmdStartLiveDetectReq);
        detect.set_type(m_opt.detectType);
        detect.set_timeout(m_opt.detectTimeoutMs);
        // Set before sending, so a verdict that arrives ahead of StartLiveDetect's reply is still
        // caught through onOther; any earlier LiveDetectInfo is ignored.
        m_pushes.detecting = true;
        pb::StartLiveDetectRsp detectRsp;
        if (!Ask(detect, pb::cmdStartLiveDetectReq, "StartLiveDetect", &detectRsp)) return;
        if (!WaitForResult()) return;
        if (m_result->livenessResult != 0) {
            // The check ran and did not pass: there is no best face to ask for.
            Finish();
            // completed is true only when every release also answered 0.
            m_result->completed = m_result->failedCommand < 0;
            return;
        }

        auto best = Request<pb::GetBestFaceReq>(pb::cmdGetBestFaceReq);
        best.set_facetype(static_cast<pb::GetBestFaceReq::FaceType>(m_opt.faceType));
        best.set_imgtype(0);
        best.set_imgformat(static_cast<pb::ImageFormat>(m_opt.imgFormat));
        pb::GetBestFaceRsp bestRsp;
        std::string image;
        if (!Ask(best, pb::cmdGetBestFaceReq, "GetBestFace", &bestRsp,
                 std::function<std::string(const pb::GetBestFaceRsp&)>(
                     [&image](const pb::GetBestFaceRsp& r) {
                         Json::Value root;
                         Json::CharReaderBuilder builder;
                         std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
                         const std::string& t = r.json_image();
                         if (!reader->parse(t.data(), t.data() + t.size(), &root, nullptr) ||
                             !root.isObject())
                             return Shorten(t, 200);
                         const Json::Value& text = root["image"];
                         image = text.isString() ? Base64Image(text.asString()) : std::string();
                         const int imageBytes = static_cast<int>(image.size());
                         const Json::Value& rect = root["face_rect"];
                         char line[160];
                         std::snprintf(line, sizeof line,
                                       "image %d bytes, face_rect x %d y %d w %d h %d", imageBytes,
                                       IntMember(rect, "x"), IntMember(rect, "y"),
                                       IntMember(rect, "w"), IntMember(rect, "h"));
                         return std::string(line);
                     })))
            return;
        m_result->bestFaceJson = bestRsp.json_image();
        // A missing or undecodable image leaves 0 here, and Passed is then false even with
        // livenessResult 0.
        m_result->bestFaceBytes = static_cast<int>(image.size());
        m_result->bestFaceImage = std::move(image);

        Finish();
        m_result->completed = m_result->failedCommand < 0;
    }

    // Releases what the check holds, in order; also after a failed step.
    void Finish() {
        if (m_started) {
            pb::StopPreviewRsp r;
            m_started = false;
            if (!Ask(Request<pb::StopPreviewReq>(pb::cmdStopPreviewReq), pb::cmdStopPreviewReq,
                     "StopPreview", &r))
                return;
        }
        if (m_opened) {
            pb::CloseCameraRsp r;
            m_opened = false;
            if (!Ask(Request<pb::CloseCameraReq>(pb::cmdCloseCameraReq), pb::cmdCloseCameraReq,
                     "CloseCamera", &r))
                return;
        }
        if (m_initialised) {
            pb::UnInitRsp r;
            m_initialised = false;
            Ask(Request<pb::UnInitReq>(pb::cmdUnInitReq), pb::cmdUnInitReq, "UnInit", &r);
        }
    }

    // A pass needs the completed check, livenessResult 0 and a best face image of at least one
    // byte.
    bool Passed() const {
        return m_result->completed && m_result->livenessResult == 0 && m_result->bestFaceBytes > 0;
    }

private:
    // Unparseable messages map to 0xFFFFFFFF; messages without a header still give 0.
    static uint32_t CommandOfOrZero(const std::string& bytes) {
        const int64_t c = CommandOf(bytes);
        return c < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(c);
    }
    void Say(const std::string& line) {
        if (m_print) m_print(line);
    }
    // Only the first failure is kept, so a release failing later does not hide the step that
    // stopped the check.
    void Fail(int command, const char* name, int code) {
        if (m_result->failedCommand >= 0) return;
        m_result->failedCommand = command;
        m_result->failedName = name;
        m_result->failedCode = code;
    }

    Connection& m_conn;
    const CheckOptions& m_opt;
    const std::function<void(const std::string&)>& m_print;
    CheckResult* m_result;
    Pushes m_pushes;
    bool m_initialised = false;
    bool m_opened = false;
    bool m_started = false;
};

}  // namespace

// result may be null, in which case a local one is used; it is reset first so values from an
// earlier run do not remain.
bool RunLivenessCheck(Connection& connection, const CheckOptions& options,
                      const std::function<void(const std::string& line)>& print,
                      CheckResult* result) {
    CheckResult local;
    CheckResult* r = result ? result : &local;
    *r = CheckResult();
    Check check(connection, options, print, r);
    check.Run();
    // After an incomplete run this releases whatever is still held; after a completed one every
    // flag is already cleared.
    if (!r->completed) check.Finish();
    return check.Passed();
}

}  // namespace wardenclient
