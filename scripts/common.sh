# Shared by scripts/run, scripts/test and the other commands: sourced, not run.

RELAYMON_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# What building, testing and the headless demo need, as Debian package names (chromium: the
# report's suite looks at the report in it).
RELAYMON_PACKAGES=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev libgl-dev
    fonts-liberation2 fonts-dejavu-core
    xvfb xauth xdotool x11-apps imagemagick
    clang libclang-rt-14-dev
    doctest-dev
    chromium
)

# What the Windows build and its suites under Wine need; rsvg-convert and icotool make the
# programs' icon from the SVG, and the package check reads it back with wrestool.
RELAYMON_WINDOWS_PACKAGES=(
    cmake ninja-build doctest-dev
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    wine64 xvfb xauth fonts-liberation2
    librsvg2-bin icoutils
)
RELAYMON_WINDOWS_TOOLCHAIN="$RELAYMON_ROOT/cmake/mingw-w64-x86_64.cmake"

# What scripts/package and the package checks need beyond both: dpkg-shlibdeps and
# dpkg-buildflags, and the tools that check the results.
RELAYMON_PACKAGING_PACKAGES=(
    dpkg-dev file lintian desktop-file-utils unzip
)

# Installs the packages that are missing, through sudo when not root.
ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' \
            || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -q || return 1
    "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# configure_and_build BUILD_DIR [cmake options...]
configure_and_build() {
    local dir=$1
    shift
    cmake -S "$RELAYMON_ROOT" -B "$dir" -G Ninja "$@" >/dev/null || return 1
    cmake --build "$dir" -j "$(nproc)"
}
