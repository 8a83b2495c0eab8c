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
# A secret's file is its owner's alone, in a folder of its owner's alone, while a tool reads it.
private() {
    if [ "$(stat -c %a "$1")" != 600 ] || [ "$(stat -c %a "$(dirname "$1")")" != 700 ]; then
        echo "stand-in: $1 is readable by others" >&2
        exit 1
    fi
}
# How many times the tool was called with these arguments, this call included.
calls_of() {
    grep -cxF "$(printf '%s\037' "$tool" "$@")"$'\036' "$STAND_IN_LOG"
}

case "$tool" in
    security)
        case "$1" in
            list-keychains) has -s "$@" || echo '    "/Users/maker/Library/Keychains/login.keychain-db"' ;;
            create-keychain) echo keychain > "$last" ;;
            delete-keychain) rm -f "$last" ;;
            import) private "$2"; [ -s "$2" ] ;;
        esac ;;
    codesign)
        # The seal, written under the caller's umask as libsecurity_codesigning writes it.
        if has --sign "$@"; then mkdir -p "$last/Contents/_CodeSignature" && : > "$last/Contents/_CodeSignature/CodeResources"; fi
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
    # Its archives are tar files here, which keep the modes as a zip does.
    ditto)
        if has -c "$@"; then tar -C "${@: -2:1}" -cf "$last" .
        elif has -x "$@"; then mkdir -p "$last" && tar -C "$last" -xpf "${@: -2:1}"
        else cp -R "${@: -2:1}" "$last"; fi ;;
    xcrun)
        # An API key is read from its file: it must be there, whole, while notarytool runs.
        if has --key "$@"; then
            private "$(after --key "$@")"
            IFS= read -r first < "$(after --key "$@")" || exit 1
            [ "$first" = "-----BEGIN PRIVATE KEY-----" ] || exit 1
        fi
        case "$1 ${2:-}" in
            "notarytool submit")
                echo "{\"id\":\"2d7e6a4c-0000-4000-8000-000000000001\",\"message\":\"Processing complete\",\"status\":\"${STAND_IN_NOTARY_STATUS:-Accepted}\"}" ;;
            "notarytool log")
                echo '{"status":"Invalid","issues":[{"severity":"error","message":"The binary is not signed with a valid Developer ID certificate."}]}' ;;
            # The ticket is served from the STAND_IN_STAPLE_FAILS+1st try on each item; a bundle
            # keeps it in Contents/CodeResources, a package at its end.
            "stapler staple")
                if [ "$(calls_of "$@")" -le "${STAND_IN_STAPLE_FAILS:-0}" ]; then
                    echo "CloudKit query for $last failed due to \"Record not found\"." >&2
                    exit 65
                fi
                if [ -d "$last" ]; then printf ticket > "$last/Contents/CodeResources"; else printf ticket >> "$last"; fi ;;
            "stapler validate")
                if [ -d "$last" ]; then [ -f "$last/Contents/CodeResources" ]; else [ "$(tail -c 6 "$last")" = ticket ]; fi ;;
        esac ;;
    productsign) cp "${@: -2:1}" "$last" ;;
    # Reads JSON property lists, as the real one does too.
    plutil)
        [ "$1" != -replace ] || exit 0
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
    # A component package is a tar of its root here, and a product archive a tar of folders
    # named after its components, each holding the component as its Bom.
    pkgbuild)
        if has --analyze "$@"; then echo '[{"BundleIsRelocatable": true}]' > "$last"
        else tar -C "$(after --root "$@")" -cf "$last" .; fi ;;
    productbuild)
        product="$(mktemp -d)"
        while [ "$#" -gt 1 ]; do
            if [ "$1" = --package ]; then mkdir "$product/${2##*/}" && cp "$2" "$product/${2##*/}/Bom"; shift; fi
            shift
        done
        tar -C "$product" -cf "$last" . && rm -rf "$product" ;;
    pkgutil)
        if [ "$1" = --expand ]; then mkdir "$last" && tar -C "$last" -xf "$2"; fi ;;
    # Symbolic mode and path of each entry, as "lsbom -p Mf" prints them.
    lsbom)
        [ "$1 $2" = "-p Mf" ] || exit 1
        python3 -c 'import stat, sys, tarfile
for entry in tarfile.open(sys.argv[1]):
    kind = stat.S_IFDIR if entry.isdir() else stat.S_IFLNK if entry.issym() else stat.S_IFREG
    name = entry.name if entry.name.startswith(".") else "./" + entry.name
    print(stat.filemode(kind | entry.mode) + "\t" + name)' "$last" ;;
    uname) echo Darwin ;;
    spctl | killall | sleep) ;;
    *) exit 127 ;;
esac
