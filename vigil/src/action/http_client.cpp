/*
 * Sends one HTTPS POST through libcurl's easy interface and returns the reply as text in the
 * requested charset. HttpPost refuses a non-https URL and a caller that has already stopped. It
 * sets up a fresh handle for each call that verifies the peer and allows only https, collects the
 * reply into a Sink capped at kMaxReplyBytes, and polls the optional stop function from the
 * progress hook. Only a 2xx reply is returned, converted according to the charset ParseContentType
 * finds.
 */
#include "action/http_client.h"

#include <curl/curl.h>

#include <cctype>
#include <mutex>

#include "bedrock/vq_system.h"
#include "text_util.h"
#include "vigil_log.h"

namespace vigil {
namespace action {
namespace {

// Holds one reply; tooLong tells a cap overrun apart from other write errors in the log.
struct Sink {
    std::string text;
    bool tooLong = false;
};

size_t OnCurlWrite(char* data, size_t size, size_t count, void* user) {
    if (data == nullptr || user == nullptr) return 0;
    Sink* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    // With 1048000 bytes held, a 1000-byte piece makes 1049000 > 1048576, so none of it is kept.
    if (sink->text.size() + n > kMaxReplyBytes) {
        sink->tooLong = true;
        return 0;  // stops the transfer
    }
    sink->text.append(data, n);
    return n;
}

// libcurl's progress hook: non-zero ends the transfer.
int OnCurlProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // user is the address of the client's m_stopped, installed only when that function is set.
    const auto* stopped = static_cast<const std::function<bool()>*>(user);
    return (*stopped)() ? 1 : 0;
}

void GlobalInit() {
    static std::once_flag once;
    // curl_global_init is not thread-safe, so call_once runs it a single time even when requests
    // start on several threads.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool StartsWithNoCase(const std::string& s, const char* prefix) {
    size_t i = 0;
    // Only s is lowered, so prefix must be written in lower case; an s shorter than prefix fails.
    for (; prefix[i]; ++i) {
        if (i >= s.size() || std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

void ParseContentType(const std::string& value, std::string* mediaType, std::string* charset) {
    mediaType->clear();
    charset->clear();
    size_t i = 0;
    // The media type runs up to the first ';' or space, at most 255 chars: "text/html;
    // charset=GBK" gives "text/html" and then the charset "GBK".
    while (i < value.size() && value[i] != ';' && value[i] != ' ' && mediaType->size() < 255) {
        mediaType->push_back(value[i++]);
    }
    // Each parameter after the media type: the charset one is kept.
    while (i < value.size()) {
        while (i < value.size() && (value[i] == ';' || value[i] == ' ' || value[i] == '\t')) ++i;
        const std::string rest = value.substr(i);
        if (StartsWithNoCase(rest, "charset")) {
            // Skips the seven letters of charset, then optional blanks, '=', more blanks and an
            // opening quote.
            i += 7;
            while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
            if (i < value.size() && value[i] == '=') ++i;
            while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
            if (i < value.size() && value[i] == '"') ++i;
            // The name ends at a separator or quote and is capped at 31 chars.
            while (i < value.size() && value[i] != ';' && value[i] != ' ' && value[i] != '\t' &&
                   value[i] != '"' && charset->size() < 31) {
                charset->push_back(value[i++]);
            }
            // Only the first charset parameter is read.
            return;
        }
        while (i < value.size() && value[i] != ';') ++i;
    }
}

int CHttpClient::HttpPost(const std::string& url, const std::string& body, int timeoutSeconds,
                          std::string* response, int wantedCharset) {
    response->clear();
    // Checked here as well as through CURLOPT_PROTOCOLS_STR, so a URL that is not https never
    // reaches libcurl.
    if (!StartsWithNoCase(url, "https://")) {
        VLOG_ERR("HttpPost: only https URLs are used\n");
        return CURLE_UNSUPPORTED_PROTOCOL;
    }
    // A stop that was already asked for skips the request and returns the same code as a stop
    // during the transfer.
    if (m_stopped && m_stopped()) {
        VLOG_INFO("HttpPost: stopped before the request\n");
        return CURLE_ABORTED_BY_CALLBACK;
    }
    GlobalInit();
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return CURLE_FAILED_INIT;
    Sink sink;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // POSTFIELDS does not copy; body outlives curl_easy_perform, and the explicit size lets the
    // body hold zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnCurlWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    // No signals for the time-outs, which libcurl needs when it runs off the main thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The same number of seconds bounds both connecting and the whole transfer.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeoutSeconds));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(timeoutSeconds));
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, m_caFile.c_str());
    if (m_stopped) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnCurlProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &m_stopped);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    const CURLcode rc = curl_easy_perform(curl);
    // A stop is logged as info, not as an error.
    if (rc == CURLE_ABORTED_BY_CALLBACK) {
        VLOG_INFO("HttpPost: stopped\n");
        curl_easy_cleanup(curl);
        return rc;
    }
    if (rc != CURLE_OK) {
        VLOG_ERR("HttpPost: %s%s\n", curl_easy_strerror(rc),
                 sink.tooLong ? " (reply too long)" : "");
        curl_easy_cleanup(curl);
        return rc;
    }
    // Only a 2xx reply is the server's answer: a redirect (never followed)
    // or an error page is no verdict, whatever its body says.
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        VLOG_ERR("HttpPost: HTTP status %ld\n", status);
        curl_easy_cleanup(curl);
        return CURLE_HTTP_RETURNED_ERROR;
    }
    // Without a charset in Content-Type, the reply is taken as UTF-8; only gb2312 or gbk mark it
    // as GBK.
    int charsetCode = kCharsetUtf8;
    char* type = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) {
        std::string media;
        std::string charset;
        ParseContentType(type, &media, &charset);
        if (vqStrSameNoCase(charset.c_str(), "gb2312") || vqStrSameNoCase(charset.c_str(), "gbk")) {
            charsetCode = kCharsetGbk;
        }
    }
    // The Content-Type string belongs to the handle, so it is read before cleanup; the body lives
    // on in sink.
    curl_easy_cleanup(curl);
    // The reply is converted only when its charset differs: to GBK when that is wanted, otherwise
    // from ANSI to UTF-8.
    if (charsetCode == wantedCharset) {
        *response = sink.text;
    } else if (wantedCharset == kCharsetGbk) {
        vigil::Utf8ToAnsi(sink.text, *response);
    } else {
        vigil::AnsiToUtf8(sink.text, *response);
    }
    return 0;
}

}  // namespace action
}  // namespace vigil
