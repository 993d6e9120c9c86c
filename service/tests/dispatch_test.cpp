// The service's sessions over a real WebSocket on loopback, with the engine
// facade replaced by a recording stand-in: the reply rule, the bytes on the
// wire, the pushed messages, the engine slot and the server's guards.

#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_veneer.h"
#include "service_host.h"
#include "service_log.h"
#include "test_support.h"
#include "warden/warden_client.h"
#include "websocket_client.h"

namespace {

namespace pb = varnoq::LivenessDetect;
using wardenclient::CommandOf;
using wardenclient::Connection;
using wardenclient::Request;
using namespace std::chrono_literals;

// The bound for every Read in Exchange, for each poll in WaitUntil, and for the client check's
// reply timeout. A passing test returns at its first reply, so only a failure runs this long.
constexpr auto kWait = 20s;  // only a broken service waits this long
// The server's message limit, set in SetUp. The oversize test puts exactly this many bytes into
// one string field, so the serialized request is larger than the limit by its header and field
// prefix.
constexpr int kMaxMessage = 64 * 1024;

// Used both to build requests and to build exact-byte expectations, so both sides go through the
// same serializer.
std::string Bytes(const google::protobuf::MessageLite& m) {
    return m.SerializeAsString();
}

// A request that carries only the header, built by Request for the given command. The cast lets
// tests send numbers that are not in cmdType, such as 99 or 0xFFFFFFFF, to reach the service's
// handling of unknown commands.
std::string HeaderOnly(uint32_t command) {
    return Bytes(Request<pb::HeaderInfo>(static_cast<pb::cmdType>(command)));
}

// The field numbers present on the wire at the top level of a message.
std::set<int> FieldsOf(const std::string& bytes) {
    // UnknownFieldSet parses without a schema, so every top-level field is kept by its number. A
    // field that appears twice counts once in the set, which suits checks that only ask which
    // fields were written.
    google::protobuf::UnknownFieldSet fields;
    EXPECT_TRUE(fields.ParseFromString(bytes));
    std::set<int> out;
    for (int i = 0; i < fields.field_count(); ++i) out.insert(fields.field(i).number());
    return out;
}

// Tests use this where the server releases the engine on its own threads, so no reply marks the
// moment it is done.
template <typename Pred>
bool WaitUntil(Pred pred) {
    // The predicate is tried before the first sleep, so a condition that already holds returns at
    // once. Otherwise the loop polls every 5 ms and gives up with false once kWait has passed.
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Each test gets a fresh server on a free port with the recorded engine state reset. TearDown then
// checks that no engine is left held, so any test that leaks a session fails there.
class WardenWire : public ::testing::Test {
protected:
    // Runs once per suite, before any server starts, so log lines from every test reach the log
    // that wardentest::LogText reads.
    static void SetUpTestSuite() {
        wardentest::OpenTestLog();
        set_log_callback(warden::OnWireKitLog);
    }

    void SetUp() override {
        // Reset comes first so that recorded calls, throwIn and unInitMs from an earlier test do
        // not carry over.
        fake::Reset();
        warden::ServiceSettings settings;
        // Port 0 lets the system pick a free port. get_server_port reads it back, and tests
        // connect to it. ASSERT stops the test if the server did not start.
        settings.port = 0;
        settings.maxMessageBytes = kMaxMessage;
        ASSERT_EQ(warden::StartServer(settings), WIREKIT_OK);
        port = get_server_port();
    }

    void TearDown() override {
        // Stopping the server closes each open connection. Closing a connection releases its
        // engine, which is why the engine check comes after this call.
        stop_server();
        // Every connection has closed, and with it its engine.
        EXPECT_FALSE(warden::EngineInUse());
    }

    std::unique_ptr<Connection> Connect(const std::string& origin = "") {
        auto c = std::make_unique<Connection>();
        std::string error;
        // A failed connect is only recorded, and the unconnected object is still returned. The
        // test therefore runs on, and its later reads fail as well.
        EXPECT_TRUE(c->Connect("127.0.0.1", port, &error, origin)) << error;
        return c;
    }

    // Sends the bytes, then a GetVersion request as a barrier; returns every
    // message that came before the barrier's reply.
    static std::vector<std::string> Exchange(Connection& c, const std::string& bytes) {
        // The barrier works only because replies come back in request order on one connection.
        // When the barrier's reply arrives, every reply to the first send has already arrived,
        // together with any pushed frames or results that came before it.
        EXPECT_TRUE(c.SendBytes(bytes));
        EXPECT_TRUE(c.SendBytes(HeaderOnly(pb::cmdGetVersionReq)));
        // If the tested request is itself GetVersion, two version replies are awaited. For
        // example, sending a GetVersion request yields [its reply, barrier reply], seen reaches 2,
        // and the result holds just the first reply.
        const int barriers = CommandOf(bytes) == pb::cmdGetVersionReq ? 2 : 1;
        std::vector<std::string> got;
        int seen = 0;
        std::string m;
        // A timed-out Read ends the loop early. The seen count then falls short and the
        // expectation below reports it.
        while (seen < barriers && c.Read(&m, kWait)) {
            got.push_back(m);
            if (CommandOf(m) == pb::cmdGetVersionRsp) ++seen;
        }
        EXPECT_EQ(seen, barriers) << "the barrier was not answered";
        // This drops the barrier's reply when both barriers arrived. After a timeout it drops
        // whatever message came last.
        if (!got.empty()) got.pop_back();
        return got;
    }

    // One request and its one reply, parsed.
    template <typename Rsp>
    static Rsp Ask(Connection& c, const google::protobuf::MessageLite& req,
                   std::string* raw = nullptr) {
        // If the reply count is not one, rsp stays a default message whose code() reads 0. The
        // size expectation is then what reports the failure, not the code check in the caller.
        const std::vector<std::string> got = Exchange(c, Bytes(req));
        Rsp rsp;
        EXPECT_EQ(got.size(), 1u);
        if (got.size() == 1) {
            EXPECT_TRUE(rsp.ParseFromString(got[0]));
            if (raw) *raw = got[0];
        }
        return rsp;
    }

    // Init, automatic open, MJPG 640x480 and preview start on the connection.
    static void StartPreview(Connection& c) {
        // The steps must run in this order: each later request depends on the state left by the
        // one before. Each step's code is checked, so a broken step shows here rather than in the
        // test that called this.
        EXPECT_EQ(Ask<pb::InitRsp>(c, Request<pb::InitReq>(pb::cmdInitReq)).code(), 0);
        auto open = Request<pb::OpenCameraReq>(pb::cmdOpenCameraReq);
        open.set_camtype(pb::Cam_vis);
        EXPECT_EQ(Ask<pb::OpenCameraRsp>(c, open).code(), 0);
        auto format = Request<pb::SetCameraFormatReq>(pb::cmdSetCameraFormatReq);
        format.set_mediatype(pb::SetCameraFormatReq::Media_mjpg);
        format.set_width(640);
        format.set_height(480);
        EXPECT_EQ(Ask<pb::SetCameraFormatRsp>(c, format).code(), 0);
        EXPECT_EQ(Ask<pb::StartPreviewRsp>(c, Request<pb::StartPreviewReq>(pb::cmdStartPreviewReq))
                      .code(),
                  0);
    }

    // Set in SetUp from the server's chosen port. It stays 0 until then.
    int port = 0;
};

TEST_F(WardenWire, RepliesAreExactBytes) {
    auto c = Connect();
    std::string raw;
    Ask<pb::InitRsp>(*c, Request<pb::InitReq>(pb::cmdInitReq), &raw);
    // Success replies are pinned to whole byte strings, so a field that is added or encoded
    // differently breaks these two checks, not only a parse.
    EXPECT_EQ(raw, std::string("\x0A\x05\x15\x01\x00\x00\x00", 7));
    Ask<pb::UnInitRsp>(*c, Request<pb::UnInitReq>(pb::cmdUnInitReq), &raw);
    EXPECT_EQ(raw, std::string("\x0A\x05\x15\x03\x00\x00\x00", 7));
    // A refusal carries its code and still no msg.
    Ask<pb::StartLiveDetectRsp>(*c, Request<pb::StartLiveDetectReq>(pb::cmdStartLiveDetectReq),
                                &raw);
    // The request follows UnInit, so nothing is started. Only the field numbers are compared here;
    // the code's value is not.
    EXPECT_EQ(FieldsOf(raw), (std::set<int>{1, 2}));
}

// A client's clean-up after the camera is closed succeeds: stops with
// nothing to stop answer 0. What a client would wait on still says "not
// started".
TEST_F(WardenWire, CleanUpWithNothingStartedAnswersZero) {
    auto c = Connect();
    StartPreview(*c);
    // The camera is closed before the stops, so both stops and the pause find nothing running.
    EXPECT_EQ(Ask<pb::CloseCameraRsp>(*c, Request<pb::CloseCameraReq>(pb::cmdCloseCameraReq)).code(),
              0);
    EXPECT_EQ(Ask<pb::StopPreviewRsp>(*c, Request<pb::StopPreviewReq>(pb::cmdStopPreviewReq)).code(),
              0);
    EXPECT_EQ(
        Ask<pb::StopLiveDetectRsp>(*c, Request<pb::StopLiveDetectReq>(pb::cmdStopLiveDetectReq))
            .code(),
        0);
    auto pause = Request<pb::PausePreviewReq>(pb::cmdPausePreviewReq);
    pause.set_pause(1);
    EXPECT_EQ(Ask<pb::PausePreviewRsp>(*c, pause).code(), 0);
    // Checks that the requests a client would wait on still refuse after the close, while the
    // clean-up steps above succeed.
    EXPECT_EQ(Ask<pb::StartLiveDetectRsp>(
                  *c, Request<pb::StartLiveDetectReq>(pb::cmdStartLiveDetectReq))
                  .code(),
              -7);
    EXPECT_EQ(Ask<pb::GetDeviceStatusRsp>(
                  *c, Request<pb::GetDeviceStatusReq>(pb::cmdGetDeviceStatusReq))
                  .code(),
              -7);
}

TEST_F(WardenWire, EveryHandledRequestIsAnsweredOnceWithItsResponse) {
    auto c = Connect();
    auto featureReq = Request<pb::FaceGetFeatureReq>(pb::cmdFaceGetFeathureReq);
    featureReq.set_imageb64("aW1n");
    auto actions = Request<pb::SetActionListReq>(pb::cmdSetActionListReq);
    actions.set_action(R"([{"act_id":8,"act_timeout_seconds":10}])");
    auto format = Request<pb::SetCameraFormatReq>(pb::cmdSetCameraFormatReq);
    format.set_width(640);
    format.set_height(480);
    // The list runs in the order a client would use, so each step finds the state the step before
    // left. Only the feature, action-list and format requests carry fields; the rest go as header
    // alone.
    const std::vector<std::pair<pb::cmdType, std::string>> requests = {
        {pb::cmdInitReq, HeaderOnly(pb::cmdInitReq)},
        {pb::cmdSetParameterReq, HeaderOnly(pb::cmdSetParameterReq)},
        {pb::cmdGetParameterReq, HeaderOnly(pb::cmdGetParameterReq)},
        {pb::cmdEnumCameraReq, HeaderOnly(pb::cmdEnumCameraReq)},
        {pb::cmdOpenCameraReq, HeaderOnly(pb::cmdOpenCameraReq)},
        {pb::cmdSetCameraFormatReq, Bytes(format)},
        {pb::cmdStartPreviewReq, HeaderOnly(pb::cmdStartPreviewReq)},
        {pb::cmdPausePreviewReq, HeaderOnly(pb::cmdPausePreviewReq)},
        {pb::cmdSetActionListReq, Bytes(actions)},
        {pb::cmdSnapshotReq, HeaderOnly(pb::cmdSnapshotReq)},
        {pb::cmdStartLiveDetectReq, HeaderOnly(pb::cmdStartLiveDetectReq)},
        {pb::cmdStopLiveDetectReq, HeaderOnly(pb::cmdStopLiveDetectReq)},
        {pb::cmdGetBestFaceReq, HeaderOnly(pb::cmdGetBestFaceReq)},
        {pb::cmdFaceCompareReq, HeaderOnly(pb::cmdFaceCompareReq)},
        {pb::cmdFaceGetFeathureReq, Bytes(featureReq)},
        {pb::cmdGetDeviceStatusReq, HeaderOnly(pb::cmdGetDeviceStatusReq)},
        {pb::cmdGetVersionReq, HeaderOnly(pb::cmdGetVersionReq)},
        {pb::cmdStopPreviewReq, HeaderOnly(pb::cmdStopPreviewReq)},
        {pb::cmdCloseCameraReq, HeaderOnly(pb::cmdCloseCameraReq)},
        {pb::cmdUnInitReq, HeaderOnly(pb::cmdUnInitReq)},
    };
    for (const auto& r : requests) {
        SCOPED_TRACE(r.first);
        // SCOPED_TRACE labels failures with the numeric command, so a failing step can be told
        // apart inside the loop.
        const std::vector<std::string> got = Exchange(*c, r.second);
        ASSERT_EQ(got.size(), 1u);
        // The expected reply command is the request's enum value plus one, for example cmdInitReq
        // answered by cmdInitRsp.
        EXPECT_EQ(CommandOf(got[0]), r.first + 1);
        pb::InitRsp codeOnly;  // every response carries header and code first
        ASSERT_TRUE(codeOnly.ParseFromString(got[0]));
        // The codes of these two are not checked here. RequestFieldsAndReplyPayloads checks them
        // with fields set.
        if (r.first != pb::cmdGetParameterReq && r.first != pb::cmdFaceCompareReq) {
            EXPECT_EQ(codeOnly.code(), 0) << "the walk goes through the states in order";
        }
    }
}

TEST_F(WardenWire, UnhandledAndMalformedMessagesGetNoReply) {
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"a response number", HeaderOnly(pb::cmdInitRsp)},
        {"the last response number", HeaderOnly(pb::cmdGetVersionRsp)},
        {"a pushed frame", HeaderOnly(pb::cmdSendVideoStream)},
        {"a pushed result", HeaderOnly(pb::cmdLiveDetectInfo)},
        {"an unnamed number", HeaderOnly(99)},
        {"a large number", HeaderOnly(0xFFFFFFFFu)},
        {"not protobuf", std::string("\xFF\xFF\xFF\xFF", 4)},
        {"a cut header", std::string("\x0A\x05\x15\x01", 4)},
    };
    auto c = Connect();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // An empty result means the barrier's reply was the only message that arrived.
        EXPECT_TRUE(Exchange(*c, k.bytes).empty());
    }
    // None of the eight messages reached any recorded engine call.
    EXPECT_TRUE(fake::Calls().empty());
    // Shows that at least one of the messages was logged as not a wire message, not just silently
    // ignored.
    EXPECT_NE(wardentest::LogText().find("is not a wire message, not answered"), std::string::npos);
}

// A request whose header reads but whose own fields do not (a text that is
// not UTF-8) is answered with -4 and reaches no engine
// call; the feature length, which the service does not offer, with -3. A
// client that waits for its reply gets one.
TEST_F(WardenWire, EveryRequestIsAnsweredAlsoWhenItDoesNotParse) {
    // Two bytes that do not form valid UTF-8. Each case puts them into a string field of its
    // request, so the header reads but the body does not.
    const std::string notUtf8("\xC3\x28", 2);
    const struct {
        const char* name;
        std::string bytes;
        uint32_t reply;
        int code;
    } cases[] = {
        {"a parameter text that is not UTF-8",
         HeaderOnly(pb::cmdSetParameterReq) + "\x12\x02" + notUtf8, pb::cmdSetParameterRsp, -4},
        {"a camera name that is not UTF-8",
         HeaderOnly(pb::cmdOpenCameraReq) + std::string("\x10\x03\x42\x01\xFF", 5), pb::cmdOpenCameraRsp,
         -4},
        {"an action list that is not UTF-8",
         HeaderOnly(pb::cmdSetActionListReq) + "\x12\x02" + notUtf8, pb::cmdSetActionListRsp, -4},
        {"a compared picture that is not UTF-8",
         HeaderOnly(pb::cmdFaceCompareReq) + "\x3A\x02" + notUtf8, pb::cmdFaceCompareRsp, -4},
        {"a parameter key that is not UTF-8",
         HeaderOnly(pb::cmdGetParameterReq) + "\x12\x02" + notUtf8, pb::cmdGetParameterRsp, -4},
        {"the feature length", HeaderOnly(pb::cmdGetFeathureLenReq), pb::cmdGetFeathureLenRsp, -3},
    };
    auto c = Connect();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case needs exactly one reply, with the request's reply command.
        const std::vector<std::string> got = Exchange(*c, k.bytes);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(CommandOf(got[0]), k.reply);
        pb::InitRsp codeOnly;
        ASSERT_TRUE(codeOnly.ParseFromString(got[0]));
        EXPECT_EQ(codeOnly.code(), k.code);
        // Even a reply type that has more fields, such as the face-compare reply, carries nothing
        // past header and code when its request did not parse.
        EXPECT_EQ(FieldsOf(got[0]), (std::set<int>{1, 2})) << "header and code alone";
    }
    // Parse failures stop before any engine call, across all six cases.
    EXPECT_TRUE(fake::Calls().empty());
    // The log line gives the size of the whole message that failed to parse, header included.
    EXPECT_NE(wardentest::LogText().find(
                  "HandleSetParameter: a request of 11 bytes does not parse, ret = -4\n"),
              std::string::npos);
}

// The command is learnt from the header alone: a request whose header reads
// but a later field is cut or malformed is answered by its own parse, with
// -4. A message whose header does not read, or that breaks before its
// header, gets no reply; a whole request its normal one.
TEST_F(WardenWire, CommandComesFromTheHeaderAlone) {
    // Negative, so it cannot clash with a command number in the reply column.
    constexpr int kNoReply = -1;
    const std::string setParameter = HeaderOnly(pb::cmdSetParameterReq);
    // The cases split in two. When the header reads, the command picks the handler and a broken
    // rest gives -4. When the header does not read, or the bytes break before it, nothing is sent
    // back.
    const struct {
        const char* name;
        std::string bytes;
        int reply;  // the reply's command, or kNoReply
        int code;
    } cases[] = {
        {"a text that claims 10 bytes and holds 3",
         std::string("\x0a\x0a\x0d\x00\x00\x00\x00\x15\x04\x00\x00\x00\x12\x0a\x7b\x22\x7d", 17),
         pb::cmdSetParameterRsp, -4},
        {"a varint cut after the header", HeaderOnly(pb::cmdStartLiveDetectReq) + "\x10\xFF",
         pb::cmdStartLiveDetectRsp, -4},
        {"a field of wire type 7 after the header", HeaderOnly(pb::cmdGetParameterReq) + "\x17\x01",
         pb::cmdGetParameterRsp, -4},
        {"a field numbered 0 after the header", setParameter + std::string("\x02\x00", 2),
         pb::cmdSetParameterRsp, -4},
        {"two headers merge as a whole parse merges them",
         HeaderOnly(pb::cmdEnumCameraReq) + HeaderOnly(pb::cmdGetVersionReq), pb::cmdGetVersionRsp, 0},
        {"a whole request", Bytes(Request<pb::GetDeviceStatusReq>(pb::cmdGetDeviceStatusReq)),
         pb::cmdGetDeviceStatusRsp, -7},
        {"a header cut short", setParameter.substr(0, setParameter.size() - 1), kNoReply, 0},
        {"a header longer than the message", "\x0a\x09" + setParameter.substr(2), kNoReply, 0},
        {"a header that does not read", std::string("\x0a\x02\x15\x04\x12\x00", 6), kNoReply, 0},
        {"a header read, then a broken one", setParameter + "\x0a\x05\x15\x04", kNoReply, 0},
        {"a field of wire type 7 before the header", "\x17" + setParameter, kNoReply, 0},
        {"a varint cut before the header", "\x10\xFF", kNoReply, 0},
    };
    auto c = Connect();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const std::vector<std::string> got = Exchange(*c, k.bytes);
        // A no-reply case must leave Exchange with nothing but the barrier's reply.
        EXPECT_EQ(got.size(), k.reply == kNoReply ? 0u : 1u);
        // Skipping here also keeps got[0] from being read when the count check has already failed.
        if (k.reply == kNoReply || got.size() != 1) continue;
        EXPECT_EQ(CommandOf(got[0]), k.reply);
        pb::InitRsp codeOnly;  // header and code are the first fields of every response
        EXPECT_TRUE(codeOnly.ParseFromString(got[0]));
        EXPECT_EQ(codeOnly.code(), k.code);
    }
    // None of the broken SetParameter messages reached the engine's parameter call.
    EXPECT_TRUE(fake::CallsOf("Veneer_SetParam").empty());
    // The first case is 17 bytes long, and this log line records that its parse failed.
    EXPECT_NE(wardentest::LogText().find(
                  "HandleSetParameter: a request of 17 bytes does not parse, ret = -4\n"),
              std::string::npos);
}

// Memory that runs out while a request is handled ends the handler with an
// exception: the client still gets its reply, with -1, and the connection
// serves the next request.
TEST_F(WardenWire, RequestThatFailsOnItsWayIsAnswered) {
    auto c = Connect();
    EXPECT_EQ(Ask<pb::InitRsp>(*c, Request<pb::InitReq>(pb::cmdInitReq)).code(), 0);
    // Each name makes that engine call throw, and the request sent is the one whose handler
    // reaches it.
    for (const char* function : {"Veneer_EnumCameras", "Veneer_SetParam"}) {
        SCOPED_TRACE(function);
        {
            // The state is shared with the server's threads, so it is changed only under
            // fake::Lock.
            std::lock_guard<std::mutex> lock(fake::Lock());
            fake::State().throwIn = function;
        }
        // The name chooses the request: enumeration for Veneer_EnumCameras, a parameter set for
        // Veneer_SetParam.
        const bool enumerate = std::string(function) == "Veneer_EnumCameras";
        const std::vector<std::string> got =
            Exchange(*c, HeaderOnly(enumerate ? pb::cmdEnumCameraReq : pb::cmdSetParameterReq));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(CommandOf(got[0]), enumerate ? pb::cmdEnumCameraRsp : pb::cmdSetParameterRsp);
        pb::InitRsp codeOnly;
        ASSERT_TRUE(codeOnly.ParseFromString(got[0]));
        EXPECT_EQ(codeOnly.code(), -1);
    }
    {
        // Clearing throwIn lets the last enumeration reach the engine, which shows the same
        // connection still serves after the two failures.
        std::lock_guard<std::mutex> lock(fake::Lock());
        fake::State().throwIn.clear();
    }
    EXPECT_EQ(Ask<pb::EnumCameraRsp>(*c, Request<pb::EnumCameraReq>(pb::cmdEnumCameraReq)).code(), 0);
}

// Every record of the service log is a line of its own: result lines whose
// format lacks the line end included.
TEST_F(WardenWire, EveryLogRecordIsALineOfItsOwn) {
    auto c = Connect();
    StartPreview(*c);
    // The action list and the stop both log result lines. These are the records whose format lacks
    // a line end.
    auto actions = Request<pb::SetActionListReq>(pb::cmdSetActionListReq);
    actions.set_action(R"([{"act_id":8,"act_timeout_seconds":10}])");
    EXPECT_EQ(Ask<pb::SetActionListRsp>(*c, actions).code(), 0);
    EXPECT_EQ(
        Ask<pb::StopLiveDetectRsp>(*c, Request<pb::StopLiveDetectReq>(pb::cmdStopLiveDetectReq))
            .code(),
        0);
    const std::string log = wardentest::LogText();
    EXPECT_TRUE(wardentest::RecordsStartLines(log)) << log;
    // The search includes the newline, so a result record written without its line end fails here.
    EXPECT_NE(log.find("res=0\n"), std::string::npos);
}

TEST_F(WardenWire, EmptyMessageIsAnInit) {
    auto c = Connect();
    // Both byte strings must get the very same seven-byte Init reply that RepliesAreExactBytes
    // expects.
    for (const std::string& bytes : {std::string(), std::string("\x0A\x00", 2)}) {
        const std::vector<std::string> got = Exchange(*c, bytes);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], std::string("\x0A\x05\x15\x01\x00\x00\x00", 7));
        // UnInit between the two rounds releases the engine so the second Init can succeed. Its
        // reply is not checked.
        Exchange(*c, HeaderOnly(pb::cmdUnInitReq));
    }
    // Each of the two messages reached Veneer_Init, with both arguments 0.
    EXPECT_EQ(fake::CallsOf("Veneer_Init"),
              (std::vector<std::string>{"Veneer_Init(0,0)", "Veneer_Init(0,0)"}));
}

TEST_F(WardenWire, OneConnectionHoldsTheEngineUntilItCloses) {
    auto first = Connect();
    auto second = Connect();
    StartPreview(*first);
    auto init = Request<pb::InitReq>(pb::cmdInitReq);
    init.set_livetype(2);
    // The second connection is refused with -2 while the first holds the engine.
    EXPECT_EQ(Ask<pb::InitRsp>(*second, init).code(), -2);
    // Clearing the record leaves only the calls made by the close below.
    fake::ClearCalls();
    first->Close();
    // Closing the connection stops, closes and releases the engine.
    ASSERT_TRUE(WaitUntil([] { return !warden::EngineInUse(); }));
    // Release runs in a fixed order: stop the camera, close it, then uninit.
    EXPECT_EQ(fake::Calls(), (std::vector<std::string>{"Veneer_StopCamera()",
                                                       "Veneer_CloseCamera()", "Veneer_UnInit()"}));
    // The same Init now succeeds on the second connection, and its livetype of 2 reaches
    // Veneer_Init as the first argument.
    EXPECT_EQ(Ask<pb::InitRsp>(*second, init).code(), 0);
    EXPECT_EQ(fake::CallsOf("Veneer_Init"), std::vector<std::string>{"Veneer_Init(2,0)"});
}

// A client that reconnects gets the engine although its old connection is
// still closing when the new Init arrives.
TEST_F(WardenWire, ReconnectingClientGetsTheEngine) {
    {
        std::lock_guard<std::mutex> lock(fake::Lock());
        fake::State().unInitMs = 100;  // the release of a real engine takes a while
    }
    // Ten rounds, each dropping its connection with the engine held. With release slowed to 100
    // ms, the next Init can arrive before the last release is done, and it must still get 0.
    for (int cycle = 0; cycle < 10; ++cycle) {
        SCOPED_TRACE(cycle);
        auto c = Connect();
        ASSERT_EQ(Ask<pb::InitRsp>(*c, Request<pb::InitReq>(pb::cmdInitReq)).code(), 0);
        // Destroying the Connection closes its socket with no UnInit sent.
        c.reset();  // gone without an UnInit
    }
}

TEST_F(WardenWire, PreviewFramesArePushedAsJpeg) {
    auto c = Connect();
    StartPreview(*c);
    // 8 rows by 16 columns. Scalar(255,0,0) is blue in OpenCV's BGR channel order.
    cv::Mat frame(8, 16, CV_8UC3, cv::Scalar(255, 0, 0));  // blue
    // The size field is the raw BGR length: 16 * 8 * 3 = 384 bytes.
    VigilFrameInfo info{16, 8, VIGIL_FRAME_BGR24, 16 * 8 * 3, frame.data};
    fake::FireFrame(&info);
    std::string m;
    // ReadCommand waits for a message with this command, so pushes are matched by their command.
    ASSERT_TRUE(c->ReadCommand(pb::cmdSendVideoStream, &m, kWait));
    EXPECT_EQ(FieldsOf(m), (std::set<int>{1, 4, 5, 6}))
        << "frameType and mediaType stay off the wire";
    pb::SendVideoStream v;
    ASSERT_TRUE(v.ParseFromString(m));
    // Pushed frames carry header version 0.
    EXPECT_EQ(v.header().version(), 0u);
    EXPECT_EQ(v.width(), 16);
    EXPECT_EQ(v.height(), 8);
    // Wraps the image bytes as one row without copying. The const_cast only satisfies Mat's
    // constructor; imdecode only reads the data.
    const cv::Mat decoded = cv::imdecode(cv::Mat(1, static_cast<int>(v.imagedata().size()), CV_8UC1,
                                                 const_cast<char*>(v.imagedata().data())),
                                         cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(decoded.empty());
    EXPECT_EQ(decoded.channels(), 3);
    EXPECT_EQ(decoded.cols, 16);
    // The centre pixel's blue channel, index 0 in BGR. The bound is 200 rather than 255 because
    // JPEG is lossy.
    EXPECT_GT(decoded.at<cv::Vec3b>(4, 8)[0], 200);

    // A frame that is already JPEG goes as it is; one shorter than its size says is dropped.
    const std::string jpeg = v.imagedata();
    // The JPEG from the first push is fed back with its own length as the size.
    VigilFrameInfo jpegInfo{16, 8, VIGIL_FRAME_JPEG, static_cast<int>(jpeg.size()),
                            reinterpret_cast<uint8_t*>(const_cast<char*>(jpeg.data()))};
    fake::FireFrame(&jpegInfo);
    ASSERT_TRUE(c->ReadCommand(pb::cmdSendVideoStream, &m, kWait));
    ASSERT_TRUE(v.ParseFromString(m));
    EXPECT_EQ(v.imagedata(), jpeg);
    // One byte short: 383 where 384 are needed. The frame must be dropped.
    VigilFrameInfo shortInfo{16, 8, VIGIL_FRAME_BGR24, 16 * 8 * 3 - 1, frame.data};
    fake::FireFrame(&shortInfo);
    // Exchange with GetVersion returns only the version reply, so no frame push came before it.
    EXPECT_TRUE(Exchange(*c, HeaderOnly(pb::cmdGetVersionReq)).size() == 1u)
        << "only the version reply";
}

// The preview JPEG is the picture OpenCV's encoder made at its default
// quality: decoded, the two agree.
TEST(WardenPreview, JpegMatchesOpenCvDefaultQuality) {
    // Random noise smoothed by the blur below, so JPEG sizes come out similar to camera pictures
    // rather than pure noise.
    cv::Mat frame(120, 160, CV_8UC3);
    cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::GaussianBlur(frame, frame, cv::Size(7, 7), 2.0);  // camera-like detail
    VigilFrameInfo info{160, 120, VIGIL_FRAME_BGR24, 160 * 120 * 3, frame.data};
    std::string jpeg;
    ASSERT_TRUE(warden::EncodePreviewJpeg(&info, &jpeg));
    std::vector<uchar> reference;
    // cv::imencode with no parameters uses OpenCV's default JPEG quality. This is the reference
    // the service's encoder is compared with.
    ASSERT_TRUE(cv::imencode(".jpg", frame, reference));
    const cv::Mat mine = cv::imdecode(std::vector<uchar>(jpeg.begin(), jpeg.end()), cv::IMREAD_COLOR);
    const cv::Mat theirs = cv::imdecode(reference, cv::IMREAD_COLOR);
    ASSERT_FALSE(mine.empty());
    // NORM_INF bounds the largest difference: every channel of every pixel may differ by at most
    // one level.
    EXPECT_LE(cv::norm(mine, theirs, cv::NORM_INF), 1.0);
    // The two files may differ in size by at most 2% of the reference's size.
    EXPECT_NEAR(static_cast<double>(jpeg.size()), static_cast<double>(reference.size()),
                reference.size() * 0.02);
}

TEST_F(WardenWire, LivenessResultsArePushed) {
    auto c = Connect();
    StartPreview(*c);
    const struct {
        // resultClass and code are what the engine reports, and wire is the livenessresult
        // expected in the push. A pass is always sent as 0. A timeout with code 0 is sent as a
        // fixed nonzero value. Other nonzero codes go through unchanged.
        int resultClass, code, wire;
    } cases[] = {
        {VENEER_RESULT_PASSED, 0, 0},
        {VENEER_RESULT_PASSED, 26121081, 0},
        {VENEER_RESULT_TIMEOUT, 0, 27000006},
        {VENEER_RESULT_TIMEOUT, 9, 9},
        {VENEER_RESULT_OTHER, 27000005, 27000005},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.code);
        fake::FireEvent(VENEER_KIND_LIVENESS, k.resultClass, k.code);
        std::string m;
        ASSERT_TRUE(c->ReadCommand(pb::cmdLiveDetectInfo, &m, kWait));
        pb::LiveDetectInfo info;
        ASSERT_TRUE(info.ParseFromString(m));
        EXPECT_EQ(info.livenessresult(), k.wire);
        // A livenessresult of 0 is not written, because proto3 leaves scalar defaults off the
        // wire, so only the header field is present.
        EXPECT_EQ(FieldsOf(m), k.wire ? (std::set<int>{1, 2}) : (std::set<int>{1}));
    }
    // Exactly one of the five events writes this log line.
    EXPECT_EQ(wardentest::CountOf(wardentest::LogText(),
                                  " live detectresult: type = 0, result = 1, errCode= 9"),
              1);
}

TEST_F(WardenWire, RequestFieldsAndReplyPayloads) {
    auto c = Connect();
    // Before Init, the parameter request is refused with -2.
    EXPECT_EQ(
        Ask<pb::GetParameterRsp>(*c, Request<pb::GetParameterReq>(pb::cmdGetParameterReq)).code(),
        -2);
    EXPECT_EQ(Ask<pb::InitRsp>(*c, Request<pb::InitReq>(pb::cmdInitReq)).code(), 0);
    std::string raw;
    // After Init it gets -3, and its reply still carries only header and code.
    EXPECT_EQ(
        Ask<pb::GetParameterRsp>(*c, Request<pb::GetParameterReq>(pb::cmdGetParameterReq), &raw)
            .code(),
        -3);
    EXPECT_EQ(FieldsOf(raw), (std::set<int>{1, 2}));

    auto open = Request<pb::OpenCameraReq>(pb::cmdOpenCameraReq);
    // An open type outside the named values is answered with -9999.
    open.set_opentype(static_cast<pb::OpenCameraReq::OpenType>(7));
    EXPECT_EQ(Ask<pb::OpenCameraRsp>(*c, open).code(), -9999);
    open.set_opentype(pb::OpenCameraReq::OpenByName);
    open.set_viscameraname("Vis Cam");
    open.set_nircameraname("Nir Cam");
    open.set_viscamerapidvid("0c45:a308");
    EXPECT_EQ(Ask<pb::OpenCameraRsp>(*c, open).code(), 0);
    // The by-VidPid open uses viscamerapidvid, and its second argument is empty because no NIR pid
    // is set.
    open.set_opentype(pb::OpenCameraReq::OpenByVidPid);
    EXPECT_EQ(Ask<pb::OpenCameraRsp>(*c, open).code(), 0);
    open.set_opentype(pb::OpenCameraReq::OpenByIndex);
    open.set_viscameraindex(2);
    open.set_nircameraindex(-1);
    EXPECT_EQ(Ask<pb::OpenCameraRsp>(*c, open).code(), 0);
    // The prefix matches all three open variants, which are listed in request order. The rejected
    // type 7 made no call.
    EXPECT_EQ(fake::CallsOf("Veneer_OpenCamera"),
              (std::vector<std::string>{"Veneer_OpenCameraByName(Vis Cam,Nir Cam)",
                                        "Veneer_OpenCameraByID(0c45:a308,)",
                                        "Veneer_OpenCameraByIndex(2,-1)"}));

    auto compare = Request<pb::FaceCompareReq>(pb::cmdFaceCompareReq);
    // Type 5 with only the first data set gives -1. The type is echoed back and jsonret stays
    // empty.
    compare.set_type(5);
    compare.set_data_1("a");
    pb::FaceCompareRsp cr = Ask<pb::FaceCompareRsp>(*c, compare);
    EXPECT_EQ(cr.code(), -1);
    EXPECT_EQ(cr.type(), 5);
    EXPECT_EQ(cr.jsonret(), "");
    compare.set_type(2);
    compare.set_data_2("bb");
    cr = Ask<pb::FaceCompareRsp>(*c, compare);
    EXPECT_EQ(cr.code(), 0);
    EXPECT_EQ(cr.type(), 2);
    // Keys come out sorted, indented by three spaces, with a newline at the end.
    EXPECT_EQ(cr.jsonret(), "{\n   \"result\" : 0,\n   \"score\" : 0.0\n}\n");
    EXPECT_EQ(fake::CallsOf("Veneer_FaceCompareFeature"),
              std::vector<std::string>{"Veneer_FaceCompareFeature(1,1,1,2,1)"});

    // The face rectangle goes only with both sizes.
    auto feature = Request<pb::FaceGetFeatureReq>(pb::cmdFaceGetFeathureReq);
    feature.set_imageb64("aW1n");
    feature.set_face_x(5);
    feature.set_face_y(6);
    feature.set_face_width(100);
    pb::FaceGetFeatureRsp fr = Ask<pb::FaceGetFeatureRsp>(*c, feature);
    EXPECT_EQ(fr.code(), 0);
    EXPECT_EQ(fr.jsonret(), "{\n   \"feature\" : \"ZmVhdHVyZQ==\",\n   \"result\" : 0\n}\n");
    {
        std::lock_guard<std::mutex> guard(fake::Lock());
        // With no height set, the rectangle is not passed to the engine.
        EXPECT_FALSE(fake::State().lastRectGiven);
    }
    feature.set_face_height(120);
    Ask<pb::FaceGetFeatureRsp>(*c, feature);
    {
        std::lock_guard<std::mutex> guard(fake::Lock());
        EXPECT_TRUE(fake::State().lastRectGiven);
        EXPECT_EQ(fake::State().lastRect.x, 5);
        EXPECT_EQ(fake::State().lastRect.y, 6);
        EXPECT_EQ(fake::State().lastRect.width, 100);
        EXPECT_EQ(fake::State().lastRect.height, 120);
    }

    // Images go with the reply only on success.
    auto snap = Request<pb::SnapshotReq>(pb::cmdSnapshotReq);
    // A snapshot with the default format answers with a JSON image.
    EXPECT_EQ(Ask<pb::SnapshotRsp>(*c, snap).json_img(),
              "{\n   \"image\" : \"aW1hZ2U=\",\n   \"result\" : 0\n}\n");
    snap.set_imgformat(static_cast<pb::ImageFormat>(9));
    pb::SnapshotRsp sr = Ask<pb::SnapshotRsp>(*c, snap, &raw);
    // Format 9 is not a named value: the reply is -4 with header and code only.
    EXPECT_EQ(sr.code(), -4);
    EXPECT_EQ(FieldsOf(raw), (std::set<int>{1, 2}));
    auto best = Request<pb::GetBestFaceReq>(pb::cmdGetBestFaceReq);
    best.set_facetype(pb::GetBestFaceReq::Face_Full);
    best.set_imgformat(pb::Imag_bmp);
    pb::GetBestFaceRsp br = Ask<pb::GetBestFaceRsp>(*c, best);
    EXPECT_EQ(br.code(), 0);
    // A best-face reply includes the face rectangle in its JSON.
    EXPECT_NE(br.json_image().find("\"face_rect\""), std::string::npos);

    // Device status needs a running preview.
    pb::GetDeviceStatusRsp ds =
        Ask<pb::GetDeviceStatusRsp>(*c, Request<pb::GetDeviceStatusReq>(pb::cmdGetDeviceStatusReq));
    // No preview was started on this connection, so the status stays 0.
    EXPECT_EQ(ds.code(), -7);
    EXPECT_EQ(ds.status(), 0);
}

TEST_F(WardenWire, VersionIsAnsweredWhateverTheRequestHolds) {
    auto c = Connect();
    // Command 62 with a field the version request does not have.
    const std::string bytes = HeaderOnly(pb::cmdGetVersionReq) + std::string("\x12\x03xyz", 5);
    const std::vector<std::string> got = Exchange(*c, bytes);
    ASSERT_EQ(got.size(), 1u);
    pb::GetVersionRsp v;
    ASSERT_TRUE(v.ParseFromString(got[0]));
    EXPECT_EQ(v.code(), 0);
    // The value is the service's version and the engine's version, each in square brackets.
    EXPECT_EQ(v.val(), std::string("[") + WARDEN_TEST_VERSION + "][" + fake::kVersion + "]");
}

TEST_F(WardenWire, ForeignOriginsAreRefused) {
    const struct {
        const char* origin;
        bool accepted;
    } cases[] = {
        {"", true},
        {"http://localhost:8080", true},
        {"https://127.0.0.1", true},
        {"http://evil.example", false},
        {"http://localhost.evil.example", false},
        {"null", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.origin);
        Connection c;
        std::string error;
        EXPECT_EQ(c.Connect("127.0.0.1", port, &error, k.origin), k.accepted) << error;
        if (!k.accepted) {
            EXPECT_EQ(c.HttpStatus(), 403);
        }
    }
}

TEST_F(WardenWire, OversizeMessageClosesOnlyItsConnection) {
    auto c = Connect();
    EXPECT_EQ(Ask<pb::InitRsp>(*c, Request<pb::InitReq>(pb::cmdInitReq)).code(), 0);
    auto big = Request<pb::SetParameterReq>(pb::cmdSetParameterReq);
    // The data field alone is kMaxMessage bytes, so the whole message is over the limit.
    big.set_data(std::string(kMaxMessage, 'a'));
    ASSERT_TRUE(c->Send(big));
    std::string m;
    // Reads until the server closes, discarding anything that comes.
    while (c->Read(&m, kWait)) {
    }
    EXPECT_TRUE(c->Closed());
    // 1009 is the WebSocket close code for a message too big to process.
    EXPECT_EQ(c->CloseCode(), 1009);
    // The oversize message never reached the parameter handler's engine call.
    EXPECT_TRUE(fake::CallsOf("Veneer_SetParam").empty());
    // Its engine was released; the server serves the next page.
    ASSERT_TRUE(WaitUntil([] { return !warden::EngineInUse(); }));
    auto next = Connect();
    EXPECT_EQ(Ask<pb::InitRsp>(*next, Request<pb::InitReq>(pb::cmdInitReq)).code(), 0);
}

// A server that answers every request with code 0 and a best face whose
// JSON is not of the usual shape, so the client's check reads what a
// foreign or broken service may send.
class OddBestFaceSession : public CWebSocketSession {
public:
    // Shared by every session the factory creates. The test sets it before each connection.
    static std::string json;

    // Bytes whose header does not parse get no reply. Every other message is answered with its
    // command plus one and code 0.
    void OnMessage(const unsigned char* data, int length) override {
        pb::HeaderInfo header;
        if (!header.ParseFromArray(data, length)) return;
        const uint32_t command = header.header().command();
        // A GetBestFaceRsp serves as every reply, since header and code lead each response and the
        // client parses them from it.
        pb::GetBestFaceRsp rsp;  // header and code come first in every response
        rsp.mutable_header()->set_command(command + 1);
        if (command == pb::cmdGetBestFaceReq) rsp.set_json_image(json);
        Send(rsp);
        // After the preview reply it pushes three tiny frames. After StartLiveDetect it pushes one
        // result with its default values.
        if (command == pb::cmdStartPreviewReq) {
            auto frame = Request<pb::SendVideoStream>(pb::cmdSendVideoStream);
            frame.set_imagedata(std::string("\xFF\xD8\xFF\xE0\x00\x10", 6));
            for (int i = 0; i < 3; ++i) Send(frame);
        } else if (command == pb::cmdStartLiveDetectReq) {
            Send(Request<pb::LiveDetectInfo>(pb::cmdLiveDetectInfo));
        }
    }

private:
    // Serializes the message and sends it as a single frame.
    void Send(const google::protobuf::MessageLite& m) {
        const std::string bytes = m.SerializeAsString();
        SendFrame(reinterpret_cast<const unsigned char*>(bytes.data()),
                  static_cast<int>(bytes.size()));
    }
};
std::string OddBestFaceSession::json;

TEST(WardenClientCheck, OddBestFaceRepliesDoNotStopTheCheck) {
    const struct {
        const char* json;
        const char* image;
    } cases[] = {
        {R"({"image":"aW1hZ2U=","face_rect":{"x":1,"y":2,"w":3,"h":4}})", "image"},
        {R"({"image":"aW1h\nZ2U=","face_rect":{"x":1}})", "image"},
        {R"({"image":"aW1h*2U=","face_rect":{"x":1}})", ""},
        {R"({"image":"=","face_rect":{"x":1}})", ""},
        {R"({"image":"==","face_rect":"x"})", ""},
        {R"({"image":7,"face_rect":{"x":"one","y":1e300}})", ""},
        {R"(["not an object"])", ""},
    };
    WireServerConfig config;
    config.port = 0;
    // Each connection gets its own new session from this factory.
    ASSERT_EQ(start_server(config, [](const char*) -> CWebSocketSession* {
                  return new OddBestFaceSession;
              }),
              WIREKIT_OK);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.json);
        // Set before connecting, so the new session answers with this case's JSON.
        OddBestFaceSession::json = k.json;
        Connection c;
        std::string error;
        ASSERT_TRUE(c.Connect("127.0.0.1", get_server_port(), &error)) << error;
        wardenclient::CheckOptions options;
        options.replyTimeout = kWait;
        wardenclient::CheckResult result;
        // The third argument is nullptr.
        const bool passed = wardenclient::RunLivenessCheck(c, options, nullptr, &result);
        // The check must complete for every shape of best-face JSON, including non-object ones.
        EXPECT_TRUE(result.completed);
        // Where the image field does not yield an image, the expected result is empty. A newline
        // inside the image text is still read, as the second case shows.
        EXPECT_EQ(result.bestFaceImage, k.image);
        EXPECT_EQ(result.bestFaceBytes, static_cast<int>(result.bestFaceImage.size()));
        // The check passes exactly when a best-face image was recovered.
        EXPECT_EQ(passed, *k.image != '\0');
    }
    stop_server();
}

}  // namespace
