#!/usr/bin/env bash
# Stands in for the macOS tools the release scripts call (none of them exists on Linux):
# linked under each tool's name, it appends the call to $STAND_IN_LOG (the arguments
# separated by US, the call ended by RS and a newline) and answers as the tool does, as far
# as the scripts read the answer. STAND_IN_* variables choose the answers a case needs.
set -u
tool="${0##*/}"
{ printf '%s\037' "$tool" "$@"; printf '\036\n'; } >> "$STAND_IN_LOG"

has() {
    local flag="$1" arg
    shift
    for arg in "$@"; do [ "$arg" = "$flag" ] && return 0; done
    return 1
}
after() {
    local flag="$1"
    shift
    while [ "$#" -gt 1 ]; do
        if [ "$1" = "$flag" ]; then printf '%s' "$2"; return; fi
        shift
    done
}
last="${!#}"

case "$tool" in
    security)
        case "$1" in
            list-keychains) has -s "$@" || echo '    "/Users/maker/Library/Keychains/login.keychain-db"' ;;
            create-keychain) echo keychain > "$last" ;;
            delete-keychain) rm -f "$last" ;;
            import) [ -s "$2" ] ;;
        esac ;;
    codesign)
        if has --display "$@"; then
            flags="0x10000(runtime)"
            [ "$(after --architecture "$@")" != "${STAND_IN_UNHARDENED_ARCH:-}" ] || flags="0x0(none)"
            printf '%s\n' "Executable=$last/Contents/MacOS/Varnel" \
                "CodeDirectory v=20500 size=1 flags=$flags hashes=1+7 location=embedded" \
                "Authority=Developer ID Application: A Maker (TEAM123456)" \
                "Authority=Developer ID Certification Authority" \
                "Timestamp=1 Jan 2026 at 10:00:00" "Runtime Version=15.0.0" >&2
        fi ;;
    lipo) echo "x86_64 arm64" ;;
    ditto)
        if has -c "$@"; then echo zip > "$last"; else cp -R "${@: -2:1}" "$last"; fi ;;
    xcrun)
        # An API key is read from its file: it must be there, whole, while notarytool runs.
        if has --key "$@"; then
            IFS= read -r first < "$(after --key "$@")" || exit 1
            [ "$first" = "-----BEGIN PRIVATE KEY-----" ] || exit 1
        fi
        case "$1 ${2:-}" in
            "notarytool submit")
                echo "{\"id\":\"2d7e6a4c-0000-4000-8000-000000000001\",\"message\":\"Processing complete\",\"status\":\"${STAND_IN_NOTARY_STATUS:-Accepted}\"}" ;;
            "notarytool log")
                echo '{"status":"Invalid","issues":[{"severity":"error","message":"The binary is not signed with a valid Developer ID certificate."}]}' ;;
        esac ;;
    productsign) cp "${@: -2:1}" "$last" ;;
    # Reads JSON property lists, as the real one does too.
    plutil)
        [ "$1" = -extract ] || exit 1
        python3 -c 'import json, sys
value = json.load(open(sys.argv[2]))
for key in sys.argv[1].split("."):
    value = value[int(key)] if isinstance(value, list) else value[key]
print(value)' "$2" "$last" ;;
    auval)
        if [ "$1" = -a ]; then
            echo "aufx dely appl  -  Apple: AUDelay"
            looks="$(grep -c "^auval"$'\037'"-a"$'\037' "$STAND_IN_LOG")"
            [ "$looks" -lt "${STAND_IN_AUVAL_LISTS_FROM:-1}" ] || echo "aufx Vnfx Vrnl  -  Varnel: Varnel FX"
        else
            echo "AU VALIDATION SUCCEEDED."
        fi ;;
    pkgutil | spctl | killall | sleep) ;;
    *) exit 127 ;;
esac
