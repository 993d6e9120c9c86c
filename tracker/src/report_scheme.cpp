/*
 * Encodes bytes as text over the 64-character kAlphabet with '=' padding, decodes it back,
 * computes two 32-bit checksums, and unpacks a report message. A message is an encoded JSON
 * envelope followed by '_'-separated tails. The envelope holds picture_nums, three integrity
 * numbers and one object per picture. Each picture's picture_info, joined with its tail and with
 * an inserted span removed, decodes to JPEG bytes. DecodeReport strips the integrity fields,
 * reprints the envelope, appends the tails and checks sums and length against that text, and it
 * records the outcome in checksumsOk instead of failing. Pictures and tails are paired in order,
 * and their counts must match.
 */
#include "tracer/report_scheme.h"

#include "report_json.h"

#include <array>
#include <memory>

namespace tracer_report {

// Packs each three bytes into a 24-bit value and emits four 6-bit indices into kAlphabet, high
// bits first. A final one or two bytes give two or three characters plus '=' padding, so the
// output length is a multiple of four and the reserve is exact. Example: bytes 0x41 0x42 make v =
// 0x414200, which gives indices 16, 20 and 8, then '='.
std::string EncodeReportText(const unsigned char* data, size_t size) {
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (size - i == 1) {
        const uint32_t v = uint32_t{data[i]} << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (size - i == 2) {
        const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// The reverse table is rebuilt on each call. The result is false for a character outside
// kAlphabet, a length not divisible by four, or '=' anywhere but the last two places of the final
// group. out is cleared first, and after a failure it may hold bytes from groups already read.
bool DecodeReportText(const std::string& text, std::vector<unsigned char>* out) {
    std::array<int, 256> value;
    value.fill(-1);
    for (int k = 0; k < 64; ++k) value[static_cast<unsigned char>(kAlphabet[k])] = k;
    out->clear();
    if (text.size() % 4 != 0) return false;
    out->reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int pad = 0;
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && last && k >= 2) {
                ++pad;
                // A padding place still shifts, so the real bytes stay at bits 16 and 8 of v.
                v <<= 6;
                continue;
            }
            if (pad > 0) return false;  // a letter after padding
            const int d = value[static_cast<unsigned char>(c)];
            if (d < 0) return false;
            v = (v << 6) | static_cast<uint32_t>(d);
        }
        // One '=' yields two bytes and two '=' yield one; the bits under the padding are not
        // checked.
        out->push_back(static_cast<unsigned char>(v >> 16));
        if (pad < 2) out->push_back(static_cast<unsigned char>(v >> 8));
        if (pad < 1) out->push_back(static_cast<unsigned char>(v));
    }
    return true;
}

// Adler-32 form: a is one plus the running byte sum and b the running sum of each a, both modulo
// 65521; b fills the high 16 bits.
uint32_t M5Sum(const std::string& checked) {
    uint32_t a = 1, b = 0;
    for (unsigned char c : checked) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

// 32-bit FNV-1a: each byte is XORed in and then multiplied, wrapping modulo 2^32.
uint32_t M5Cross(const std::string& checked) {
    uint32_t h = 2166136261u;
    for (unsigned char c : checked) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

namespace {

// Stores the message and returns false, so each failure is a single return statement.
bool fail(std::string* error, const std::string& what) {
    *error = what;
    return false;
}

}  // namespace

// out is reset first, so after a failure it holds defaults plus any fields filled before the
// failing check.
bool DecodeReport(const std::string& message, DecodedReport* out, std::string* error) {
    *out = DecodedReport{};
    // A message read from a file or a pipe may end in a line end.
    std::string text = message;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Splits on every '_' and keeps empty pieces: "E_a_" gives "E", "a" and "", so a trailing '_'
    // adds an empty tail. pieces always holds at least the envelope.
    std::vector<std::string> pieces;
    size_t from = 0;
    while (true) {
        const size_t at = text.find('_', from);
        pieces.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) break;
        from = at + 1;
    }
    const std::string& encoded = pieces[0];
    std::vector<unsigned char> envelope;
    if (!DecodeReportText(encoded, &envelope)) return fail(error, "the envelope is not in the report's encoding");
    out->document.assign(envelope.begin(), envelope.end());
    Json doc(cJSON_Parse(out->document.c_str()));
    if (!doc || !cJSON_IsObject(doc.get())) return fail(error, "the envelope is not a JSON object");

    const cJSON* nums = cJSON_GetObjectItemCaseSensitive(doc.get(), "picture_nums");
    if (!cJSON_IsNumber(nums)) return fail(error, "no picture_nums");
    out->pictureNums = nums->valueint;
    const std::vector<std::string> tails(pieces.begin() + 1, pieces.end());

    // These are detached so the reprinted envelope lacks the three integrity fields; each Json
    // frees its own item.
    Json sum(cJSON_DetachItemFromObjectCaseSensitive(doc.get(), "m5sum"));
    Json len(cJSON_DetachItemFromObjectCaseSensitive(doc.get(), "m5len"));
    Json cross(cJSON_DetachItemFromObjectCaseSensitive(doc.get(), "m5cross"));
    if (!cJSON_IsNumber(sum.get()) || !cJSON_IsNumber(len.get()) || !cJSON_IsNumber(cross.get())) {
        return fail(error, "integrity fields missing");
    }
    // The checked text is cJSON's formatted print of the rest of the envelope, then "_" and each
    // tail, so it must match the sender's formatting byte for byte. A mismatch only clears
    // checksumsOk; decoding goes on.
    std::string checked = Printed(doc.get());
    for (const std::string& t : tails) checked += "_" + t;
    out->checksumsOk = sum->valuedouble == M5Sum(checked) && cross->valuedouble == M5Cross(checked) &&
                       len->valuedouble == static_cast<double>(checked.size());

    size_t index = 0;
    // Only object members count as pictures, taken in envelope order and paired with tails by
    // position; numeric members such as picture_nums are skipped.
    for (const cJSON* item = doc->child; item != nullptr; item = item->next) {
        if (!cJSON_IsObject(item)) continue;
        if (index >= tails.size()) return fail(error, "more pictures than tails");
        const cJSON* head = cJSON_GetObjectItemCaseSensitive(item, "picture_info");
        const cJSON* start = cJSON_GetObjectItemCaseSensitive(item, "start");
        const cJSON* length = cJSON_GetObjectItemCaseSensitive(item, "length");
        if (!cJSON_IsString(head) || !cJSON_IsNumber(start) || !cJSON_IsNumber(length)) {
            return fail(error, std::string("picture without its fields: ") + (item->string ? item->string : ""));
        }
        std::string picture = std::string(head->valuestring) + tails[index++];
        const double s = start->valuedouble;
        const double n = length->valuedouble;
        // The inserted span is removed before decoding. With a 100-character picture, start 10 and
        // length 5 drop characters 10 to 14 and leave 95; start 96 with length 5 is refused.
        if (s < 0 || n < 0 || s + n > static_cast<double>(picture.size())) {
            return fail(error, "insertion outside the picture");
        }
        picture.erase(static_cast<size_t>(s), static_cast<size_t>(n));
        std::vector<unsigned char> jpeg;
        if (!DecodeReportText(picture, &jpeg)) return fail(error, "a picture is not in the report's encoding");
        out->jpegs.push_back(std::move(jpeg));
    }
    if (index != tails.size()) return fail(error, "more tails than pictures");
    return true;
}

}  // namespace tracer_report
