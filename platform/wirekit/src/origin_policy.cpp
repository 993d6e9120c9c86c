/*
 * Parses origins of the form scheme "://" host [":" port], lowercased, into scheme, host and port,
 * keeps a list of rules parsed that way, and checks a browser's Origin header against it. Allows
 * parses the header like a rule and requires scheme and host to match exactly; a rule without a
 * port matches any port.
 */
#include "origin_policy.h"

#include <cctype>

namespace wirekit {
namespace {

// Other schemes give -1, so their origins without a port match only rules without a port.
int DefaultPort(const std::string& scheme)
{
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    return -1;
}

bool IsHostChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
}

}  // namespace

// Accepts exactly the serialised form of a tuple origin: scheme "://" host
// [":" port], nothing before or after. Anything else ("null", paths, user
// info) does not parse and so is never allowed.
bool OriginPolicy::Parse(std::string_view text, Origin& out)
{
    // Lowercasing first makes scheme and host compare case-insensitively against rules lowercased
    // the same way.
    std::string lower(text);
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const std::size_t sep = lower.find("://");
    if (sep == std::string::npos || sep == 0) {
        return false;
    }
    out.scheme = lower.substr(0, sep);
    for (char c : out.scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    std::string_view rest = std::string_view(lower).substr(sep + 3);
    std::size_t hostEnd = 0;
    // A bracketed literal may hold only hex digits, ':' and '.'; hostEnd steps past ']' so the
    // brackets stay in the host: "[::1]:8080" gives host "[::1]" and rest ":8080".
    if (!rest.empty() && rest[0] == '[') {
        hostEnd = rest.find(']');
        if (hostEnd == std::string_view::npos) {
            return false;
        }
        for (std::size_t i = 1; i < hostEnd; ++i) {
            if (!std::isxdigit(static_cast<unsigned char>(rest[i])) && rest[i] != ':' && rest[i] != '.') {
                return false;
            }
        }
        ++hostEnd;
    } else {
        while (hostEnd < rest.size() && IsHostChar(rest[hostEnd])) {
            ++hostEnd;
        }
    }
    if (hostEnd == 0) {
        return false;
    }
    out.host = std::string(rest.substr(0, hostEnd));
    rest.remove_prefix(hostEnd);
    out.port = -1;
    if (rest.empty()) {
        return true;
    }
    // After the host, only ':' with one to five digits is accepted, so paths or user info fail
    // here; five digits cannot overflow the int before the 65535 check.
    if (rest[0] != ':' || rest.size() < 2 || rest.size() > 6) {
        return false;
    }
    int port = 0;
    for (char c : rest.substr(1)) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
        port = port * 10 + (c - '0');
    }
    if (port > 65535) {
        return false;
    }
    out.port = port;
    return true;
}

bool OriginPolicy::SetRules(const std::vector<std::string>& rules, std::string& badRule)
{
    // A local list means a failing rule leaves rules_ as it was.
    std::vector<Origin> parsed;
    for (const std::string& rule : rules) {
        Origin o;
        if (!Parse(rule, o)) {
            badRule = rule;
            return false;
        }
        parsed.push_back(o);
    }
    rules_ = std::move(parsed);
    return true;
}

bool OriginPolicy::Allows(std::string_view origin) const
{
    Origin o;
    if (!Parse(origin, o)) {
        return false;
    }
    const int port = o.port >= 0 ? o.port : DefaultPort(o.scheme);
    for (const Origin& rule : rules_) {
        if (rule.scheme != o.scheme || rule.host != o.host) {
            continue;
        }
        if (rule.port < 0 || rule.port == port) {
            return true;
        }
    }
    return false;
}

}  // namespace wirekit
