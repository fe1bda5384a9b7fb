# Shared by ./run and ./test: make sure the Debian packages the build needs are
# here, installing them when we are root, else saying exactly what to run.
# Sourced, not executed.

# libsocketcan2: the SocketCAN plugin loads it to read the bus state of an interface.
PAVEX_PACKAGES="cmake ninja-build g++ qtbase5-dev libqt5serialbus5-dev libqt5serialbus5-plugins libsocketcan2 zlib1g-dev fonts-dejavu-core"

# The Debian package (cmake --build build --target package): dpkg-shlibdeps finds its
# library dependencies; the package test validates its desktop entry and metainfo.
PAVEX_PACKAGING_PACKAGES="dpkg-dev desktop-file-utils appstream"

pavex_missing_packages() {
    local missing=""
    for p in $PAVEX_PACKAGES "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing="$missing $p"
        fi
    done
    echo "$missing"
}

pavex_setup() {
    local missing
    missing=$(pavex_missing_packages "$@")
    if [ -z "$missing" ]; then
        return 0
    fi
    if [ "$(id -u)" = "0" ]; then
        echo "Installing:$missing"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq && apt-get install -y -qq --no-install-recommends $missing
    else
        echo "These Debian packages are missing:$missing"
        echo "Install them with:"
        echo "    sudo apt-get update && sudo apt-get install -y$missing"
        return 1
    fi
}
