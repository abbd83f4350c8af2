#!/usr/bin/env bash
# Builds and tests the project against JUCE 8, taken from Debian trixie's
# source package so that the framework comes through Debian's signed chain
# like everything else we build against:
#   InRelease (gpgv, Debian's archive keyring) -> Sources.xz -> .dsc -> tarballs.
# The unpacked tree is cached in build/juce8-src; the build goes to build/juce8.
# Not part of scripts/test.sh: a cold run compiles all of JUCE 8 again.
#
#   scripts/juce8-check.sh              fetch (once), build, run ctest
#   ZANDEK_JUCE8_VERSION=...            another version of trixie's `juce`
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

MIRROR="http://deb.debian.org/debian"
SUITE="trixie"
PACKAGE="juce"
VERSION="${ZANDEK_JUCE8_VERSION:-8.0.6+ds-2}"
KEYRING="/usr/share/keyrings/debian-archive-keyring.gpg"
SRC_ROOT="$ROOT/build/juce8-src"
TREE="$SRC_ROOT/$PACKAGE-$VERSION"
BUILD="$ROOT/build/juce8"

die() { echo "juce8-check: $*" >&2; exit 1; }

# Prints the SHA-256 that a Debian control file gives for a file name: one
# "sum size name" triple a line inside its SHA256 field (Release) or its
# Checksums-Sha256 field (Sources, .dsc).
sha256_from() {
    local list="$1" name="$2"
    awk -v name="$name" '
        /^(SHA256|Checksums-Sha256):/ { inside = 1; next }
        /^[^ ]/              { inside = 0 }
        inside && $3 == name { print $1; exit }' "$list"
}

fetch_verified() {
    local url="$1" out="$2" sum="$3"
    [[ -n "$sum" ]] || die "no SHA-256 listed for $(basename "$out")"
    if [[ ! -f "$out" ]] || ! echo "$sum  $out" | sha256sum --check --status; then
        curl -fsS --retry 3 -o "$out.part" "$url" || die "could not download $url"
        mv "$out.part" "$out"
    fi
    echo "$sum  $out" | sha256sum --check --status || die "SHA-256 mismatch for $out"
}

fetch_source() {
    local dl="$SRC_ROOT/download"
    mkdir -p "$dl"
    [[ -r "$KEYRING" ]] || die "$KEYRING missing (scripts/setup.sh installs debian-archive-keyring)"

    # Only the part gpgv has checked is read from here on, never the raw file.
    curl -fsS --retry 3 -o "$dl/InRelease" "$MIRROR/dists/$SUITE/InRelease" \
        || die "could not download $SUITE's InRelease"
    rm -f "$dl/Release"
    gpgv --keyring "$KEYRING" --output "$dl/Release" "$dl/InRelease" 2>"$dl/gpgv.log" \
        || { cat "$dl/gpgv.log" >&2; die "InRelease of $SUITE does not verify against $KEYRING"; }
    grep '^gpgv: Good signature' "$dl/gpgv.log" | sed 's/^gpgv: /  /'

    local sources_sum
    sources_sum="$(sha256_from "$dl/Release" main/source/Sources.xz)"
    fetch_verified "$MIRROR/dists/$SUITE/main/source/Sources.xz" "$dl/Sources.xz" "$sources_sum"

    # The package's stanza for the pinned version.
    xz -dc "$dl/Sources.xz" | awk -v pkg="$PACKAGE" -v ver="$VERSION" '
        BEGIN { RS = ""; ORS = "\n\n" }
        index("\n" $0 "\n", "\nPackage: " pkg "\n") && index($0 "\n", "\nVersion: " ver "\n") { print }' \
        >"$dl/stanza"
    [[ -s "$dl/stanza" ]] || die "$SUITE has no source package $PACKAGE $VERSION (set ZANDEK_JUCE8_VERSION)"
    local directory
    directory="$(awk '/^Directory:/ { print $2 }' "$dl/stanza")"

    local upstream="${VERSION%-*}"
    local dsc="${PACKAGE}_${VERSION}.dsc"
    fetch_verified "$MIRROR/$directory/$dsc" "$dl/$dsc" "$(sha256_from "$dl/stanza" "$dsc")"

    # The .dsc, now trusted, names the tarballs and their sums.
    local names
    names="$(awk '/^Checksums-Sha256:/ { inside = 1; next } /^[^ ]/ { inside = 0 } inside { print $3 }' "$dl/$dsc")"
    [[ -n "$names" ]] || die "$dsc lists no files"
    local name
    for name in $names; do
        fetch_verified "$MIRROR/$directory/$name" "$dl/$name" "$(sha256_from "$dl/$dsc" "$name")"
    done
    echo "  verified: ${PACKAGE}_${upstream}.orig.tar.* and the Debian changes of $VERSION"

    # dpkg-source checks the same sums again and applies Debian's patches: the
    # repacked tarball lacks JUCE's bundled codec, image and zlib sources, and
    # the patches point JUCE at the system's, as the installed JUCE 7 does. Its warning that it cannot check the uploader's signature
    # is expected: the archive signature above is what vouches for the .dsc.
    rm -rf "$TREE.part"
    (cd "$dl" && dpkg-source --no-copy -x "$dsc" "$TREE.part" >/dev/null) \
        || die "dpkg-source could not unpack $dsc"
    rm -rf "$TREE"
    mv "$TREE.part" "$TREE"
    sha256sum "$dl/$dsc" >"$TREE/.zandek-verified"
}

if [[ -f "$TREE/.zandek-verified" ]]; then
    echo "JUCE $VERSION: cached in ${TREE#"$ROOT"/}"
else
    echo "JUCE $VERSION: fetching from $SUITE"
    fetch_source
fi

grep -q 'juce_add_plugin' "$TREE/extras/Build/CMake/JUCEUtils.cmake" 2>/dev/null \
    || die "$TREE does not look like a JUCE source tree"

start=$(date +%s)
configure_and_build "$BUILD" -DZANDEK_JUCE_DIR="$TREE" -DZANDEK_BUILD_TESTS=ON 2>&1 \
    | tee "$BUILD.log"
built=$(date +%s)
echo "juce8-check: built in $((built - start)) s; log in ${BUILD#"$ROOT"/}.log"
ctest --test-dir "$BUILD" -j "$JOBS" -E soak --output-on-failure
echo "juce8-check: tests ran in $(($(date +%s) - built)) s"
