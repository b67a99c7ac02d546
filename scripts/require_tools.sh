# What the build and packaging scripts need, checked without installing
# anything: building and packaging leave the machine's packages as they
# found them. Sourced by build-device.sh, package.sh and run.sh.
#
#   require_tools WHAT NEED...
# Each NEED is COMMAND:PACKAGE (a command on PATH) or /PATH:PACKAGE (a file
# that must exist), PACKAGE being the Debian package that brings it. When any
# is missing, says on standard error which, and the one command that
# installs them all, and returns 1.
require_tools() {
  local what=$1
  shift
  local missing=() packages=() need thing
  for need in "$@"; do
    thing=${need%:*}
    if [ "${thing:0:1}" = / ]; then
      [ -e "$thing" ] && continue
    else
      command -v "$thing" > /dev/null 2>&1 && continue
    fi
    missing+=("$thing (Debian package ${need##*:})")
    packages+=("${need##*:}")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo "
  {
    echo "$what needs what this machine lacks (nothing was installed):"
    printf '  %s\n' "${missing[@]}"
    echo "install it with:"
    echo "  ${sudo}apt-get install --no-install-recommends $(printf '%s\n' "${packages[@]}" | sort -u | tr '\n' ' ' | sed 's/ $//')"
  } >&2
  return 1
}
