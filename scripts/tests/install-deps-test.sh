#!/bin/bash
# scripts/install-deps run against stub dpkg-query, apt-get, systemctl, id and
# sudo, on a PATH of only the tools it may use: which packages it installs for
# each set, that servers it installs are never started and end up disabled,
# that a server installed before is left alone, and what a user without sudo
# is told.
set -euo pipefail
script=$(cd "$(dirname "$0")/.." && pwd)/install-deps
work=$(mktemp -d "${TMPDIR:-/tmp}/kv58test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A fresh stub machine: $work/m/installed lists the installed packages; the
# stubs log their calls to $work/m/log.
machine() {  # machine <uid> <sudo yes|no> <installed packages...>
  local uid=$1 sudo=$2; shift 2
  rm -rf "$work/m"; mkdir -p "$work/m/bin" "$work/m/root/usr/sbin"
  printf '%s\n' "$@" > "$work/m/installed"
  : > "$work/m/log"
  for tool in grep mv rm tee chmod cat; do ln -s "$(command -v $tool)" "$work/m/bin/$tool"; done
  cat > "$work/m/bin/dpkg-query" <<STUB
#!/bin/bash
m=$work/m
if [ "\$1" = -L ]; then
  [ "\$2" = vsftpd ] && printf '/lib/systemd/system\n/lib/systemd/system/vsftpd.service\n/etc/init.d/vsftpd\n'
  exit 0
fi
shift 2
for p in "\$@"; do
  if grep -qx "\$p" "\$m/installed"; then echo "\$p install ok installed"; fi
done
STUB
  cat > "$work/m/bin/apt-get" <<STUB
#!/bin/bash
m=$work/m
echo "apt-get \$*" >> "\$m/log"
if [ "\$1" = install ]; then
  # What a package's maintainer script would hear when it starts its service.
  if [ -x "\$m/root/usr/sbin/policy-rc.d" ]; then
    "\$m/root/usr/sbin/policy-rc.d" vsftpd start; echo "policy-rc.d start -> \$?" >> "\$m/log"
  else
    echo "policy-rc.d absent" >> "\$m/log"
  fi
  for p in "\$@"; do case "\$p" in -*|install) ;; *) echo "\$p" >> "\$m/installed" ;; esac; done
fi
STUB
  printf '#!/bin/bash\necho "systemctl $*" >> %s/m/log\n' "$work" > "$work/m/bin/systemctl"
  printf '#!/bin/bash\necho %s\n' "$uid" > "$work/m/bin/id"
  if [ "$sudo" = yes ]; then
    printf '#!/bin/bash\necho "sudo $1" >> %s/m/log\nexec "$@"\n' "$work" > "$work/m/bin/sudo"
  fi
  chmod +x "$work/m/bin/"{dpkg-query,apt-get,systemctl,id}
  if [ "$sudo" = yes ]; then chmod +x "$work/m/bin/sudo"; fi
}
run() {  # run <set>: the script's output in $work/m/out, its status in $status
  status=0
  PATH="$work/m/bin" KV58_DEPS_ROOT="$work/m/root" /bin/bash "$script" "$@" > "$work/m/out" 2>&1 || status=$?
}
installed_by_run() { grep '^apt-get install' "$work/m/log" || true; }

# The runtime set installs none of the test tools.
machine 0 no
run run
[ $status -eq 0 ] || fail "run set: status $status: $(cat "$work/m/out")"
for p in qt6-base-dev cmake espeak-ng lame fonts-dejavu-core; do
  installed_by_run | grep -qw -- "$p" || fail "run set does not install $p"
done
for p in vsftpd libgtest-dev sqlite3 libcrypto++-dev p7zip-full xvfb libtag1-dev dosfstools; do
  installed_by_run | grep -qw -- "$p" && fail "run set installs the test tool $p"
done
grep -q systemctl "$work/m/log" && fail "run set touched a unit: $(grep systemctl "$work/m/log")"

# The test set installs the tools and vsftpd, which never starts during the
# install and is disabled afterwards; no policy-rc.d is left behind.
machine 0 no
run test
[ $status -eq 0 ] || fail "test set: status $status: $(cat "$work/m/out")"
for p in libgtest-dev sqlite3 vsftpd qt6-base-dev; do
  installed_by_run | grep -qw -- "$p" || fail "test set does not install $p"
done
grep -qx 'policy-rc.d start -> 101' "$work/m/log" || fail "services may start during the install: $(cat "$work/m/log")"
grep -qx 'systemctl disable --quiet vsftpd.service' "$work/m/log" || fail "vsftpd not disabled: $(cat "$work/m/log")"
[ -e "$work/m/root/usr/sbin/policy-rc.d" ] && fail "policy-rc.d left behind"

# A second run has nothing to do.
: > "$work/m/log"
run test
[ $status -eq 0 ] && [ ! -s "$work/m/log" ] || fail "second run did something: $(cat "$work/m/log")"

# A vsftpd the machine had before is not touched; the machine's own
# policy-rc.d comes back as it was.
machine 0 no vsftpd
printf '#!/bin/sh\nexit 0\n' > "$work/m/root/usr/sbin/policy-rc.d"; chmod 755 "$work/m/root/usr/sbin/policy-rc.d"
run test
[ $status -eq 0 ] || fail "with vsftpd: status $status: $(cat "$work/m/out")"
installed_by_run | grep -qw vsftpd && fail "vsftpd installed again"
grep -q systemctl "$work/m/log" && fail "a unit the user had was touched: $(grep systemctl "$work/m/log")"
grep -qx 'exit 0' "$work/m/root/usr/sbin/policy-rc.d" || fail "the machine's policy-rc.d was not put back"
[ -e "$work/m/root/usr/sbin/policy-rc.d.kv58-saved" ] && fail "saved policy-rc.d left behind"

# A user with sudo goes through it.
machine 1000 yes
run run
[ $status -eq 0 ] || fail "with sudo: status $status: $(cat "$work/m/out")"
grep -qx 'sudo apt-get' "$work/m/log" || fail "apt-get not run through sudo: $(cat "$work/m/log")"

# A user without sudo is told what is missing and what to run as root.
machine 1000 no cmake
run run
[ $status -ne 0 ] || fail "no sudo: succeeded"
grep -q 'These packages are missing: .*qt6-base-dev' "$work/m/out" || fail "no sudo: packages not named: $(cat "$work/m/out")"
grep -q 'missing: .*cmake' "$work/m/out" && fail "no sudo: names an installed package"
grep -q '  apt-get update && apt-get install --no-install-recommends .*lame' "$work/m/out" ||
  fail "no sudo: no root command: $(cat "$work/m/out")"
grep -q 'command not found' "$work/m/out" && fail "no sudo: shell error: $(cat "$work/m/out")"
grep -q apt-get "$work/m/log" && fail "no sudo: apt-get ran"

[ $failures -eq 0 ] || exit 1
echo "install-deps: all cases passed"
