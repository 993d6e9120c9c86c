#pragma once

// Which web origins may open a connection. Browsers send the page's origin
// with every WebSocket upgrade; without this check any web site the user
// visits could drive the local service.

#include <string>
#include <string_view>
#include <vector>

namespace wirekit {

class OriginPolicy {
public:
    // Rules are "scheme://host" (every port) or "scheme://host:port". Returns
    // false and names the bad rule when one does not parse.
    bool SetRules(const std::vector<std::string>& rules, std::string& badRule);

    // origin is the Origin header's value as the browser sent it.
    bool Allows(std::string_view origin) const;

private:
    struct Origin {
        std::string scheme;
        std::string host;
        int port = -1;  // -1: not given
    };
    static bool Parse(std::string_view text, Origin& out);

    std::vector<Origin> rules_;
};

}  // namespace wirekit
