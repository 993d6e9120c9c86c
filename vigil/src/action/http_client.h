#pragma once
// The small HTTPS client of the rear anti-hack check: one POST over
// libcurl's easy interface. Only https is spoken, the peer's certificate and
// name are verified (against the system's CAs or a CA file), redirects are
// not followed and the reply is capped.

#include <functional>
#include <string>

namespace vigil {
namespace action {

// Charsets of a reply.
enum { kCharsetUtf8 = 16, kCharsetGbk = 32 };

// Largest reply read; a longer one fails the request.
constexpr size_t kMaxReplyBytes = 1024 * 1024;

// Splits a Content-Type value into its media type and charset name.
void ParseContentType(const std::string& value, std::string* mediaType, std::string* charset);

class CHttpClient {
public:
    // caFile: a PEM file of trusted CAs, or empty for the system's.
    // stopped: asked while a request runs (about once a second while it
    // waits); true ends the request at once, so that whoever stops the
    // detection does not wait for the time-out. Runs on the requesting
    // thread.
    explicit CHttpClient(std::string caFile = std::string(),
                         std::function<bool()> stopped = nullptr)
        : m_caFile(std::move(caFile)), m_stopped(std::move(stopped)) {}
    // POSTs body (application/x-www-form-urlencoded) to url, an https URL.
    // 0 with the reply in *response, converted to wantedCharset; else
    // libcurl's code (2 when no handle can be made, 1 for a URL that is not
    // https, 42 when stopped) and an empty response.
    int HttpPost(const std::string& url, const std::string& body, int timeoutSeconds,
                 std::string* response, int wantedCharset);

private:
    std::string m_caFile;
    std::function<bool()> m_stopped;
};

}  // namespace action
}  // namespace vigil
