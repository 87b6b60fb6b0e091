#!/usr/bin/env bash
# Puts every Debian package the project needs on a Debian 12 machine.
# Idempotent: installs only what is missing and says nothing when all is there.
set -euo pipefail

packages=(
  # toolchain and build
  build-essential g++ cmake ninja-build ccache pkg-config git
  clang libclang-rt-14-dev
  # the format check (tools/format_check.sh)
  clang-format-14
  # the sanitizer build's linker: a third of the default linker's time on the large test programs
  lld
  # tests and benchmarks (locales: the sources from which the OBJ reader's locale test compiles de_DE)
  googletest libgtest-dev libgmock-dev libbenchmark-dev locales
  # libraries
  libboost-dev
  # scripting (LuaJIT only for the ENGINE_LUAJIT build)
  liblua5.1-0-dev lua5.1 libluajit-5.1-dev
  # files, asset databases and messages
  protobuf-compiler libprotobuf-dev libjsoncpp-dev libsparsehash-dev lua5.1 libssl-dev
  # the publisher's web service: libcurl on OpenSSL, and cpp-httplib for the local test service
  libcurl4-openssl-dev libcpp-httplib-dev
  # property lists of the user-data stores
  libtinyxml2-dev
  # images (TurboJPEG and stb only as benchmark baselines)
  libpng-dev libjpeg62-turbo-dev libturbojpeg0-dev libstb-dev
  # meshes (assimp only as the OBJ benchmark baseline)
  libassimp-dev
  # headless GL (EGL on Mesa's surfaceless platform, GLES 1 and 2)
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
  # the application window (SDL2) and a virtual display for its window tests
  libsdl2-dev xvfb xauth
  # the debug screens drawn over the game (Dear ImGui; its font code comes from stb)
  libimgui-dev libstb-dev
  # TrueType text (DejaVu Sans is the tests' font)
  libagg-dev libfreetype-dev libharfbuzz-dev libicu-dev fonts-dejavu-core
  # the label rasteriser's fonts by name (Liberation Sans stands in for system fonts)
  libfontconfig-dev fonts-liberation2
  # skeleton files: glTF 2.0 through tinygltf (with its JSON library), zlib for "gr2c"
  libtinygltf-dev nlohmann-json3-dev zlib1g-dev
  # audio output (OpenAL Soft, loopback device for tests) and decoding
  libopenal-dev libsndfile1-dev libavformat-dev libavcodec-dev libswresample-dev libswscale-dev
  # the baseline of the sprite benchmark (bench/bunnymark/compare.sh)
  love
  # Box2D 2.4: the world's physics, and the peer of its bounding-box tree's benchmark
  libbox2d-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
