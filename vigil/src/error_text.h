#pragma once
// Texts of the event codes, in Chinese (GBK bytes) and English.

namespace vigil {

// Language index 0 gives the GBK text, 1 the English text, any other value
// "unsupported language for error". Null for a code the table does not hold.
const char* ErrorText(int code, int languageIndex);
int ErrorTextCount();

}  // namespace vigil
