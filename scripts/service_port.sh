# The service's port and address in a settings file, as Warden reads them;
# sourced by run.sh and demo_setup.sh.
#   service_setting FILE KEY        the value of KEY in [Service] of FILE, as
#                                   Warden takes it (empty: none, the default)
#   settings_with_port FILE PORT    FILE's text with [Service] port=PORT
#   port_taken ADDRESS PORT         status 0 when something listens there

# The settings reader's rules: blanks around lines, keys and values do not
# count, a line starting with ';' or '#' is a comment, a line holding both
# '[' and ']' starts the section between them, sections of one name add up,
# a key with an empty value is not there, and the first value wins.
service_setting() {
  [ -f "$1" ] || return 0
  awk -v want="$2" '
    function trim(s) { gsub(/^[ \t\r]+|[ \t\r]+$/, "", s); return s }
    { line = trim($0) }
    line == "" || line ~ /^[;#]/ { next }
    index(line, "[") && index(line, "]") {
      o = index(line, "["); c = index(line, "]")
      section = c > o ? substr(line, o + 1, c - o - 1) : substr(line, o + 1)
      next
    }
    section == "Service" && index(line, "=") {
      key = trim(substr(line, 1, index(line, "=") - 1))
      value = trim(substr(line, index(line, "=") + 1))
      if (key == want && value != "") { print value; exit }
    }' "$1"
}

# Every port line of [Service] gives way to one port=PORT at the head of its
# first block; a file without the section gets one at its end.
settings_with_port() {
  awk -v port="$2" '
    function trim(s) { gsub(/^[ \t\r]+|[ \t\r]+$/, "", s); return s }
    { line = trim($0) }
    line !~ /^[;#]/ && index(line, "[") && index(line, "]") {
      o = index(line, "["); c = index(line, "]")
      section = c > o ? substr(line, o + 1, c - o - 1) : substr(line, o + 1)
      print
      if (section == "Service" && !written) { print "port=" port; written = 1 }
      next
    }
    section == "Service" && line !~ /^[;#]/ && index(line, "=") &&
      trim(substr(line, 1, index(line, "=") - 1)) == "port" { next }
    { print }
    END { if (!written) printf "\n[Service]\nport=%s\n", port }' "$([ -f "$1" ] && echo "$1" || echo /dev/null)"
}

# Something answers a connection at the address: the wildcard addresses are
# reached through the loopback.
port_taken() {
  local address=$1
  case $address in
    "" | 0.0.0.0) address=127.0.0.1 ;;
    "::" | "[::]") address=::1 ;;
  esac
  address=${address#[}
  address=${address%]}
  timeout 3 bash -c 'exec 3<>"/dev/tcp/$0/$1"' "$address" "$2" 2>/dev/null
}
