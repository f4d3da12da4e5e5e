# Sourced: installs the Debian packages that the window and its tests need, where missing:
# the C++ compiler, a virtual X server, real input, and a CJK font (without one Tk draws the texts
# as boxes), PCRE2 for the core's regex engine (expat for the XLSX reader's benchmark; zlib-ng comes with the build), LibreOffice for the XLS tests, Miller and GNU time
# for the engine benchmark's smoke test, and those named in EXTRA_PACKAGES.
needed=()
for package in g++ xvfb xdotool fonts-wqy-microhei libpcre2-dev libexpat1-dev libreoffice-calc-nogui miller time ${EXTRA_PACKAGES:-}; do
  dpkg -s "$package" >/dev/null 2>&1 || needed+=("$package")
done
if [ ${#needed[@]} -gt 0 ]; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -q >&2
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "${needed[@]}" >&2
fi
