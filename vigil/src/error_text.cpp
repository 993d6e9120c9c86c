/*
 * Maps event codes to fixed texts, one GBK and one English per code, by a linear scan of a
 * constant table of 28 rows. Each code appears in the table once, so the order of the rows changes
 * no answer.
 */
#include "error_text.h"

namespace vigil {
namespace {

// One table row. Both texts are string literals, so the pointers that ErrorText hands out stay
// valid for the whole run.
struct ErrorTextRow {
    int code;
    const char* gbk;      // code page 936
    const char* english;
};

// The GBK texts are bytes of code page 936, kept as escapes so that no
// editor or compiler re-encodes them.
const ErrorTextRow kErrorTexts[] = {
    {26121080, "\xB7\xC7\xBB\xEE\xCC\xE5\xC4\xAC\xC8\xCF\xD6\xB5", "Unalive default"},  // 非活体默认值
    {26121081, "\xBB\xEE\xCC\xE5", "alive"},  // 活体
    {26121082, "\xB7\xC7\xBB\xEE\xCC\xE5", "Unalive"},  // 非活体
    {26121083, "\xC8\xCB\xC1\xB3\xB7\xF4\xC9\xAB\xBC\xEC\xB2\xE2\xCE\xB4\xCD\xA8\xB9\xFD", "color of face skine not passed"},  // 人脸肤色检测未通过
    {26121084, "\xC1\xBD\xCF\xE0\xBB\xFA\xC8\xCB\xC1\xB3\xB2\xBB\xC6\xA5\xC5\xE4", "face of two cameras not match"},  // 两相机人脸不匹配
    {26121086, "\xB2\xCA\xC9\xAB\xCF\xE0\xBB\xFA\xCE\xDE\xC8\xCB\xC1\xB3", "vis cam no face"},  // 彩色相机无人脸
    {26121085, "\xBA\xEC\xCD\xE2\xCF\xE0\xBB\xFA\xCE\xDE\xC8\xCB\xC1\xB3", "nir cam no face"},  // 红外相机无人脸
    {26121030, "\xC8\xCB\xC1\xB3\xD6\xCA\xC1\xBF\xB2\xBB\xCD\xA8\xB9\xFD\xC4\xAC\xC8\xCF", "face quality not passed default"},  // 人脸质量不通过默认
    {26121031, "\xC8\xCB\xC1\xB3\xD6\xCA\xC1\xBF\xCD\xA8\xB9\xFD", "failed to get best face"},  // 人脸质量通过
    {26121033, "\xC8\xCB\xC1\xB3\xCC\xAB\xD4\xB6", "face too far"},  // 人脸太远
    {26121032, "\xC8\xCB\xC1\xB3\xCC\xAB\xBD\xFC", "face too close"},  // 人脸太近
    {26121034, "\xC8\xCB\xC1\xB3\xBD\xC7\xB6\xC8\xCC\xAB\xB4\xF3", "Face angle not passed"},  // 人脸角度太大
    {26121035, "\xC8\xCB\xC1\xB3\xC7\xE5\xCE\xFA\xB6\xC8\xB2\xBB\xB9\xBB", "Face clarity not passed"},  // 人脸清晰度不够
    {26121036, "\xBC\xEC\xB2\xE2\xB5\xBD\xB1\xD5\xD1\xDB", "Eyes closed"},  // 检测到闭眼
    {26121037, "\xBC\xEC\xB2\xE2\xB5\xBD\xD5\xC5\xD7\xEC", "Mouth opened"},  // 检测到张嘴
    {26121038, "\xC8\xCB\xC1\xB3\xCC\xAB\xC1\xC1", "Face brightness too high"},  // 人脸太亮
    {26121039, "\xC8\xCB\xC1\xB3\xCC\xAB\xB0\xB5", "Face brightness too low"},  // 人脸太暗
    {26121040, "\xC8\xCB\xC1\xB3\xD6\xC3\xD0\xC5\xB6\xC8\xCC\xAB\xB5\xCD", "Face confidence too low"},  // 人脸置信度太低
    {26121041, "\xBC\xEC\xB2\xE2\xB5\xBD\xD5\xDA\xB5\xB2", "Face occlusion found"},  // 检测到遮挡
    {26121042, "\xBC\xEC\xB2\xE2\xB5\xBD\xB4\xF7\xBA\xDA\xBF\xF2\xD1\xDB\xBE\xB5", "flasses found"},  // 检测到戴黑框眼镜
    {26121043, "\xBC\xEC\xB2\xE2\xB5\xBD\xB4\xF7\xCC\xAB\xD1\xF4\xBE\xB5", "sun glasses found"},  // 检测到戴太阳镜
    {27000000, "\xCE\xB4\xD6\xAA\xB4\xED\xCE\xF3", "unknown error"},  // 未知错误
    {27000001, "\xC8\xCB\xC1\xB3\xCC\xAB\xBF\xBF\xBD\xFC\xD7\xF3\xB1\xDF", "face too left"},  // 人脸太靠近左边
    {27000002, "\xC8\xCB\xC1\xB3\xCC\xAB\xBF\xBF\xBD\xFC\xD3\xD2\xB1\xDF", "face too right"},  // 人脸太靠近右边
    {27000003, "\xC8\xCB\xC1\xB3\xCC\xAB\xBF\xBF\xBD\xFC\xC9\xCF\xCF\xC2\xB1\xDF\xD4\xB5", "face too near side"},  // 人脸太靠近上下边缘
    {27000004, "\xBC\xEC\xB2\xE2\xB5\xBD\xB6\xE0\xC8\xCB\xC1\xB3", "face too many"},  // 检测到多人脸
    {27000005, "\xD3\xB2\xBC\xFE\xB4\xED\xCE\xF3", "hardware error"},  // 硬件错误
    {27000006, "\xB3\xAC\xCA\xB1", "timeout"},  // 超时
};

}  // namespace

// The language is checked before the code is looked up. So ErrorText(26121081, 2) gives the
// unsupported-language text, ErrorText(26121081, 1) gives "alive", and ErrorText(12345, 1) gives
// null.
const char* ErrorText(int code, int languageIndex) {
    if (languageIndex != 0 && languageIndex != 1) return "unsupported language for error";
    // The first row whose code matches wins; a code absent from the table falls through to null.
    for (const ErrorTextRow& row : kErrorTexts) {
        if (row.code == code) return languageIndex == 0 ? row.gbk : row.english;
    }
    return nullptr;
}

// Derived from the array size, so it follows rows added or removed; 28 with the table above.
int ErrorTextCount() { return static_cast<int>(sizeof(kErrorTexts) / sizeof(kErrorTexts[0])); }

}  // namespace vigil
