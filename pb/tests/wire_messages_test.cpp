// The wire messages as clients see them: exact bytes, the header every message
// starts with, the command numbers, and proto3 parsing rules.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/message_differencer.h>

#include <memory>
#include <string>
#include <vector>

#include "vqpb/liveness-detect.pb.h"

namespace {

namespace pb = varnoq::LivenessDetect;
using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// One expected encoding. `what` names the case in failure output, `wire` is what the message
// actually serialized to, and `expected` is the byte sequence it must equal exactly.
struct GoldenCase {
    const char* what;
    std::string wire;
    std::vector<unsigned char> expected;
};

// The code is set to 0, the proto3 default, so set_code adds no bytes and the message serializes
// to its header alone.
GoldenCase InitRspOk()
{
    pb::InitRsp m;
    m.mutable_header()->set_command(pb::cmdInitRsp);
    m.set_code(0);
    return {"InitRsp code 0", m.SerializeAsString(), {0x0A, 0x05, 0x15, 0x01, 0x00, 0x00, 0x00}};
}

// UnInitRsp sets no payload field, so its expected bytes differ from InitRsp's only in the command
// value.
GoldenCase UnInitRspOk()
{
    pb::UnInitRsp m;
    m.mutable_header()->set_command(pb::cmdUnInitRsp);
    return {"UnInitRsp code 0", m.SerializeAsString(), {0x0A, 0x05, 0x15, 0x03, 0x00, 0x00, 0x00}};
}

// The command value has four distinct bytes, so the expected bytes fix the byte order of the
// fixed32 header fields. Version 2 is non-zero and is therefore written.
GoldenCase BothHeaderFieldsFixed32()
{
    pb::HeaderInfo m;
    m.mutable_header()->set_version(2);
    m.mutable_header()->set_command(0x01020304u);
    return {"header version 2, command 0x01020304", m.SerializeAsString(),
            {0x0A, 0x0A, 0x0D, 0x02, 0x00, 0x00, 0x00, 0x15, 0x04, 0x03, 0x02, 0x01}};
}

// Checks that a payload field is written after the header, with a value that is neither zero nor
// small.
GoldenCase LiveResultTimeout()
{
    pb::LiveDetectInfo m;
    m.mutable_header()->set_command(pb::cmdLiveDetectInfo);
    m.set_livenessresult(27000006);
    return {"LiveDetectInfo 27000006", m.SerializeAsString(),
            {0x0A, 0x05, 0x15, 0x26, 0x00, 0x00, 0x00, 0x10, 0xC6, 0xF9, 0xEF, 0x0C}};
}

// mutable_header() marks the header present even with both fields zero, so it is still written as
// an empty nested message. Without that call the message would serialize to no bytes at all.
GoldenCase EmptyHeaderCarriesNothing()
{
    pb::GetVersionReq m;
    m.mutable_header();  // version 0 and command 0 are not written
    return {"GetVersionReq with an all-zero header", m.SerializeAsString(), {0x0A, 0x00}};
}

// Each case builds and serializes its own message, so a failure points at one message type, named
// by its `what` text.
TEST(WireMessages_Golden, ExactBytes)
{
    for (const GoldenCase& c :
         {InitRspOk(), UnInitRspOk(), BothHeaderFieldsFixed32(), LiveResultTimeout(), EmptyHeaderCarriesNothing()}) {
        EXPECT_EQ(std::vector<unsigned char>(c.wire.begin(), c.wire.end()), c.expected) << c.what;
    }
}

// Command and message type of every request, response and push.
struct CommandCase {
    // `command` is the value written into the header. `message` is the unqualified type name that
    // NewMessage looks up.
    uint32_t command;
    const char* message;
};

// 44 entries, one for every message type except ProtoHeader and HeaderInfo. The numbers 23-29,
// 41-49 and 56-59 are not used. The round-trip test sends each pair once.
const CommandCase kCommands[] = {
    {0, "InitReq"},             {1, "InitRsp"},
    {2, "UnInitReq"},           {3, "UnInitRsp"},
    {4, "SetParameterReq"},     {5, "SetParameterRsp"},
    {6, "GetParameterReq"},     {7, "GetParameterRsp"},
    {8, "EnumCameraReq"},       {9, "EnumCameraRsp"},
    {10, "OpenCameraReq"},      {11, "OpenCameraRsp"},
    {12, "CloseCameraReq"},     {13, "CloseCameraRsp"},
    {14, "SetCameraFormatReq"}, {15, "SetCameraFormatRsp"},
    {16, "SendVideoStream"},
    {17, "StartPreviewReq"},    {18, "StartPreviewRsp"},
    {19, "PausePreviewReq"},    {20, "PausePreviewRsp"},
    {21, "StopPreviewReq"},     {22, "StopPreviewRsp"},
    {30, "SetActionListReq"},   {31, "SetActionListRsp"},
    {32, "SnapshotReq"},        {33, "SnapshotRsp"},
    {34, "StartLiveDetectReq"}, {35, "StartLiveDetectRsp"},
    {36, "StopLiveDetectReq"},  {37, "StopLiveDetectRsp"},
    {38, "LiveDetectInfo"},
    {39, "GetBestFaceReq"},     {40, "GetBestFaceRsp"},
    {50, "GetFeatureLenReq"},   {51, "GetFeatureLenRsp"},
    {52, "FaceCompareReq"},     {53, "FaceCompareRsp"},
    {54, "FaceGetFeatureReq"},  {55, "FaceGetFeatureRsp"},
    {60, "GetDeviceStatusReq"}, {61, "GetDeviceStatusRsp"},
    {62, "GetVersionReq"},      {63, "GetVersionRsp"},
};

// Message types in the order the schema declares them.
const char* const kMessageOrder[] = {
    "ProtoHeader",        "HeaderInfo",         "InitReq",            "InitRsp",
    "UnInitReq",          "UnInitRsp",          "EnumCameraReq",      "EnumCameraRsp",
    "OpenCameraReq",      "OpenCameraRsp",      "CloseCameraReq",     "CloseCameraRsp",
    "SetCameraFormatReq", "SetCameraFormatRsp", "StartPreviewReq",    "StartPreviewRsp",
    "PausePreviewReq",    "PausePreviewRsp",    "StopPreviewReq",     "StopPreviewRsp",
    "SnapshotReq",        "SnapshotRsp",        "SendVideoStream",    "StartLiveDetectReq",
    "StartLiveDetectRsp", "StopLiveDetectReq",  "StopLiveDetectRsp",  "LiveDetectInfo",
    "GetBestFaceReq",     "GetBestFaceRsp",     "SetParameterReq",    "SetParameterRsp",
    "GetParameterReq",    "GetParameterRsp",    "SetActionListReq",   "SetActionListRsp",
    "GetDeviceStatusReq", "GetDeviceStatusRsp", "GetFeatureLenReq",   "GetFeatureLenRsp",
    "FaceGetFeatureReq",  "FaceGetFeatureRsp",  "FaceCompareReq",     "FaceCompareRsp",
    "GetVersionReq",      "GetVersionRsp",
};

// Creates an empty message of a type in the package from its name, through the generated
// descriptor pool, so tests can drive every type without naming its C++ class. Returns null when
// the schema has no such name, and the callers assert against that.
std::unique_ptr<Message> NewMessage(const std::string& name)
{
    const Descriptor* d = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(
        "varnoq.LivenessDetect." + name);
    if (d == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<Message>(
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(d)->New());
}

// Gives every field after the header a distinct, non-default value, so a
// round trip that lost or swapped a field shows.
void FillPayload(Message& m)
{
    const google::protobuf::Reflection* r = m.GetReflection();
    const Descriptor* d = m.GetDescriptor();
    // Each value is derived from the field number, so two fields of the same type never share a
    // value.
    for (int i = 0; i < d->field_count(); ++i) {
        const FieldDescriptor* f = d->field(i);
        const int n = f->number();
        switch (f->type()) {
        case FieldDescriptor::TYPE_INT32:
            // Odd field numbers go negative, so negative int32 values are round-tripped too. For
            // example, field 3 gets -3000 and field 4 gets 4000.
            r->SetInt32(&m, f, n % 2 ? -1000 * n : 1000 * n);
            break;
        case FieldDescriptor::TYPE_STRING:
            // Adds multi-byte UTF-8 characters after the ASCII prefix, so string fields carry
            // non-ASCII text that proto3's UTF-8 check must accept.
            r->SetString(&m, f, "f" + std::to_string(n) + " \xC3\xA9\xE2\x82\xAC");  // UTF-8 text
            break;
        case FieldDescriptor::TYPE_BYTES:
            // The explicit length of 4 keeps the embedded NUL. The field number as text follows
            // it, so a bytes field must carry its length rather than stop at a terminator.
            r->SetString(&m, f, std::string("\x00\xFF\xD8\x80", 4) + std::to_string(n));
            break;
        case FieldDescriptor::TYPE_ENUM:
            // n + 1 is at least 2, never the default 0 that proto3 would leave unwritten. The
            // number may not be named by the enum, which proto3 keeps as it is.
            r->SetEnumValue(&m, f, n + 1);
            break;
        case FieldDescriptor::TYPE_MESSAGE:
            break;  // the header, set by the caller
        default:
            // A field of any other type would go unfilled and leave the round trip blind to it, so
            // it fails the test here instead.
            ADD_FAILURE() << d->name() << "." << f->name() << " has an unexpected type";
        }
    }
}

// For each command, the payload is filled and the command set in field 1. The bytes must then
// parse as HeaderInfo with the right header, and parse back into their own type as an equal
// message that reserializes to the same bytes.
TEST(WireMessages_Commands, EveryMessageRoundTripsAndShowsItsCommandAsHeaderInfo)
{
    for (const CommandCase& c : kCommands) {
        SCOPED_TRACE(c.message);
        std::unique_ptr<Message> sent = NewMessage(c.message);
        ASSERT_NE(sent, nullptr);
        FillPayload(*sent);
        // Field 1 is the header in every type, as EveryMessageStartsWithTheHeader checks, and the
        // static_cast to ProtoHeader relies on that. The header is set after FillPayload, which
        // leaves message fields alone.
        auto* header = static_cast<pb::ProtoHeader*>(
            sent->GetReflection()->MutableMessage(sent.get(), sent->GetDescriptor()->FindFieldByNumber(1)));
        header->set_command(c.command);
        const std::string wire = sent->SerializeAsString();

        pb::HeaderInfo info;
        ASSERT_TRUE(info.ParseFromString(wire));
        EXPECT_TRUE(info.has_header());
        EXPECT_EQ(info.header().command(), c.command);
        EXPECT_EQ(info.header().version(), 0u);

        std::unique_ptr<Message> received = NewMessage(c.message);
        ASSERT_TRUE(received->ParseFromString(wire));
        EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*sent, *received));
        // Reserializing must reproduce the exact bytes, not merely an equal message, so a client's
        // packet passes through unchanged.
        EXPECT_EQ(received->SerializeAsString(), wire);
    }
}

TEST(WireMessages_Commands, CommandValuesByName)
{
    // Names and numbers are checked against the generated cmdType enum. The value_count check
    // catches a value added to the schema but missing from this table.
    const google::protobuf::EnumDescriptor* e = pb::cmdType_descriptor();
    const std::pair<const char*, int> names[] = {
        {"cmdInitReq", 0},             {"cmdInitRsp", 1},
        {"cmdUnInitReq", 2},           {"cmdUnInitRsp", 3},
        {"cmdSetParameterReq", 4},     {"cmdSetParameterRsp", 5},
        {"cmdGetParameterReq", 6},     {"cmdGetParameterRsp", 7},
        {"cmdEnumCameraReq", 8},       {"cmdEnumCameraRsp", 9},
        {"cmdOpenCameraReq", 10},      {"cmdOpenCameraRsp", 11},
        {"cmdCloseCameraReq", 12},     {"cmdCloseCameraRsp", 13},
        {"cmdSetCameraFormatReq", 14}, {"cmdSetCameraFormatRsp", 15},
        {"cmdSendVideoStream", 16},
        {"cmdStartPreviewReq", 17},    {"cmdStartPreviewRsp", 18},
        {"cmdPausePreviewReq", 19},    {"cmdPausePreviewRsp", 20},
        {"cmdStopPreviewReq", 21},     {"cmdStopPreviewRsp", 22},
        {"cmdSetActionListReq", 30},   {"cmdSetActionListRsp", 31},
        {"cmdSnapshotReq", 32},        {"cmdSnapshotRsp", 33},
        {"cmdStartLiveDetectReq", 34}, {"cmdStartLiveDetectRsp", 35},
        {"cmdStopLiveDetectReq", 36},  {"cmdStopLiveDetectRsp", 37},
        {"cmdLiveDetectInfo", 38},
        {"cmdGetBestFaceReq", 39},     {"cmdGetBestFaceRsp", 40},
        {"cmdGetFeathureLenReq", 50},  {"cmdGetFeathureLenRsp", 51},
        {"cmdFaceCompareReq", 52},     {"cmdFaceCompareRsp", 53},
        {"cmdFaceGetFeathureReq", 54}, {"cmdFaceGetFeathureRsp", 55},
        {"cmdGetDeviceStatusReq", 60}, {"cmdGetDeviceStatusRsp", 61},
        {"cmdGetVersionReq", 62},      {"cmdGetVersionRsp", 63},
    };
    EXPECT_EQ(e->value_count(), static_cast<int>(std::size(names)));
    for (const auto& [name, number] : names) {
        const google::protobuf::EnumValueDescriptor* v = e->FindValueByName(name);
        ASSERT_NE(v, nullptr) << name;
        EXPECT_EQ(v->number(), number) << name;
    }
}

// Applies the same name, number and count check to each of the schema's other enums, through its
// own descriptor.
TEST(WireMessages_Enums, ValuesByName)
{
    struct EnumCase {
        const google::protobuf::EnumDescriptor* e;
        std::vector<std::pair<const char*, int>> values;
    };
    const EnumCase cases[] = {
        {pb::OpenCameraReq::OpenType_descriptor(),
         {{"OpenAuto", 0}, {"OpenByIndex", 1}, {"OpenByVidPid", 2}, {"OpenByName", 3}}},
        {pb::SetCameraFormatReq::MediaType_descriptor(),
         {{"Media_unknown", 0}, {"Media_yuy2", 1}, {"Media_mjpg", 2}, {"Media_rgb24", 3}, {"Meida_y8", 4},
          {"Media_any", 5}}},
        {pb::GetBestFaceReq::FaceType_descriptor(), {{"Face_Crop", 0}, {"Face_Full", 1}}},
        {pb::CamType_descriptor(), {{"Cam_all", 0}, {"Cam_vis", 1}, {"Cam_nir", 2}}},
        {pb::ImageFormat_descriptor(), {{"Img_jpg", 0}, {"Img_png", 1}, {"Imag_bmp", 2}}},
    };
    for (const EnumCase& c : cases) {
        SCOPED_TRACE(c.e->full_name());
        EXPECT_EQ(c.e->value_count(), static_cast<int>(c.values.size()));
        for (const auto& [name, number] : c.values) {
            const google::protobuf::EnumValueDescriptor* v = c.e->FindValueByName(name);
            ASSERT_NE(v, nullptr) << name;
            EXPECT_EQ(v->number(), number) << name;
        }
    }
}

// Pins the schema layout: the package, proto3 syntax, ProtoHeader first with two fixed32 fields
// (always four bytes each when written), then every other message in kMessageOrder order. Each of
// those has field 1 named header of type ProtoHeader, no oneofs and no repeated fields.
TEST(WireMessages_Schema, EveryMessageStartsWithTheHeader)
{
    const google::protobuf::FileDescriptor* file = pb::ProtoHeader::descriptor()->file();
    EXPECT_EQ(file->package(), "varnoq.LivenessDetect");
    EXPECT_EQ(file->syntax(), google::protobuf::FileDescriptor::SYNTAX_PROTO3);
    ASSERT_EQ(file->message_type_count(), static_cast<int>(std::size(kMessageOrder)));
    EXPECT_EQ(file->message_type(0), pb::ProtoHeader::descriptor());
    for (const FieldDescriptor* f :
         {pb::ProtoHeader::descriptor()->FindFieldByName("version"), pb::ProtoHeader::descriptor()->FindFieldByName("command")}) {
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->type(), FieldDescriptor::TYPE_FIXED32) << f->name();
    }
    // Index 0 is ProtoHeader itself, which has no header field, so the loop starts at 1.
    for (int i = 1; i < file->message_type_count(); ++i) {
        const Descriptor* d = file->message_type(i);
        SCOPED_TRACE(d->name());
        EXPECT_EQ(d->name(), kMessageOrder[i]);
        const FieldDescriptor* header = d->FindFieldByNumber(1);
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->name(), "header");
        EXPECT_EQ(header->message_type(), pb::ProtoHeader::descriptor());
        EXPECT_EQ(d->oneof_decl_count(), 0);
        for (int k = 0; k < d->field_count(); ++k) {
            EXPECT_FALSE(d->field(k)->is_repeated()) << d->field(k)->name();
        }
    }
}

// An empty buffer is a valid proto3 message with every field at its default. Without a header,
// header() returns the default instance, so an empty packet reads as command 0, which is
// cmdInitReq.
TEST(WireMessages_Parsing, ZeroBytesReadAsCommandZero)
{
    pb::HeaderInfo info;
    ASSERT_TRUE(info.ParseFromArray("", 0));
    EXPECT_FALSE(info.has_header());
    EXPECT_EQ(info.header().command(), static_cast<uint32_t>(pb::cmdInitReq));

    pb::InitReq req;
    ASSERT_TRUE(req.ParseFromArray("", 0));
    EXPECT_EQ(req.livetype(), 0);
}

// 7 is not one of the enum's named values. Proto3 enums are open, so the number is written and
// read back unchanged instead of being dropped.
TEST(WireMessages_Parsing, UnnamedEnumValueSurvives)
{
    pb::OpenCameraReq sent;
    sent.mutable_header()->set_command(pb::cmdOpenCameraReq);
    sent.set_opentype(static_cast<pb::OpenCameraReq::OpenType>(7));
    pb::OpenCameraReq got;
    ASSERT_TRUE(got.ParseFromString(sent.SerializeAsString()));
    EXPECT_EQ(static_cast<int>(got.opentype()), 7);
}

TEST(WireMessages_Parsing, MalformedInputIsRefused)
{
    pb::GetVersionRsp good;
    good.mutable_header()->set_command(pb::cmdGetVersionRsp);
    good.set_val("1.0.0");
    const std::string wire = good.SerializeAsString();

    pb::GetVersionRsp got;
    // Dropping the last two bytes cuts the final field short, so its declared extent runs past the
    // end of the input.
    EXPECT_FALSE(got.ParseFromString(wire.substr(0, wire.size() - 2))) << "truncated";
    EXPECT_FALSE(got.ParseFromString(std::string("\x0A\x05\x15\x01", 4))) << "truncated header";
    EXPECT_FALSE(got.ParseFromString(std::string("\xFF\xFF\xFF", 3))) << "garbage";

    // Text must be UTF-8; raw bytes need not be.
    const std::string badText("\x0A\x05\x15\x3F\x00\x00\x00\x22\x02\xC3\x28", 11);
    // badText and rawBytes differ only in the header's command byte. GetVersionRsp refuses these
    // bytes because proto3 checks UTF-8 in string fields, while SendVideoStream reads the same
    // payload bytes into a bytes field and keeps them as they are.
    EXPECT_FALSE(got.ParseFromString(badText)) << "invalid UTF-8 in a text field";
    pb::SendVideoStream frame;
    const std::string rawBytes("\x0A\x05\x15\x10\x00\x00\x00\x22\x02\xC3\x28", 11);
    ASSERT_TRUE(frame.ParseFromString(rawBytes));
    EXPECT_EQ(frame.imagedata(), std::string("\xC3\x28", 2));
}

}  // namespace
