# Sourced by ./run and ./test: makes sure the Debian packages that the build needs are
# installed. As root it installs the missing ones; otherwise it prints the apt-get line.
TOOL_PACKAGES=(g++ cmake make pkg-config libncurses-dev libpng-dev nlohmann-json3-dev lld)
TEST_PACKAGES=(python3 libgtest-dev libbenchmark-dev tmux dosfstools mtools sleuthkit exfatprogs
    xz-utils groff-base clang-format mandoc man-db dpkg-dev file lintian bash-completion xvfb xterm
    xdotool)

# ensure_packages PACKAGE...
ensure_packages() {
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing missing packages: ${missing[*]}" >&2
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq >&2
        apt-get install -y -qq "${missing[@]}" >&2
    else
        echo "Missing packages. Install them with:" >&2
        echo "  sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
}

# How many jobs a build and a test run take: JOBS, or every core.
build_jobs() {
    echo "${JOBS:-$(nproc)}"
}

# Configures and builds into $1 (incrementally) with build_jobs jobs; extra arguments go to
# cmake.
build_into() {
    local dir="$1"
    shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j "$(build_jobs)"
}
