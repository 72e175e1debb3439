#!/bin/sh
# SPDX-License-Identifier: MIT
# PID 1 of the real-card guest. The serial line at 0x3F8 is the terminal
# the programs run in (the test's pseudo-terminal, through QEMU); the one at
# 0x2F8 carries the kernel's console and the commands of the test, one shell
# line each, answered with lines that start with "@@".
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /dev/shm
mount -t tmpfs -o mode=1777 shm /dev/shm
chown -R 1000:1000 /home/user
for program in /opt/pxb/cap/*; do
    setcap cap_sys_rawio+ep "$program"
done

# Each line by its port, whatever ttyS number it has: a UART that the
# machine's firmware tables list first takes ttyS0 (the driver's guest has one).
tty_at() {
    sed -n "s|^\([0-9]*\): uart:[^ ]* port:0000$1 .*|/dev/ttyS\1|p" /proc/tty/driver/serial
}
term=$(tty_at 03F8)
control=$(tty_at 02F8)
# A serial line has no window size, and forgets one set on it when its last
# user closes it: fd 3 keeps it open for the guest's whole life.
exec 3<>"$term"
stty -F "$term" 115200 rows 25 cols 80
stty -F "$control" 115200 -echo -onlcr

pids=
# start ID [root|USER] [VAR=VALUE...] -- PROGRAM ARGS: runs a program on
# the terminal as the session leader with the terminal as its controlling
# terminal, stderr kept apart.
start() {
    id=$1 who=$2
    shift 2
    vars=
    while [ "$1" != -- ]; do vars="$vars $1"; shift; done
    shift
    env="env -i HOME=/home/user PATH=/bin:/sbin TERM=xterm-256color LANG=C.UTF-8 LC_ALL=C.UTF-8 $vars"
    if [ "$who" != root ]; then
        (exec setsid -c su -s /bin/sh "$who" -c "exec $env $*" <&3 >&3 2>/tmp/err.$id) &
    else
        (exec setsid -c $env "$@" <&3 >&3 2>/tmp/err.$id) &
    fi
    eval "pid_$id=$!"
    echo "@@started $id $!"
}
# status ID: the ids and capability sets of the running program.
status() {
    eval "pid=\$pid_$1"
    grep -E '^(Uid|Gid|Groups|CapInh|CapPrm|CapEff|CapBnd|CapAmb|NoNewPrivs):' /proc/$pid/status |
        tr '\t' ' ' | sed "s/^/@@status $1 /"
    echo "@@status-end $1"
}
# finish ID: its exit status, its stderr, the terminal's modes after it.
finish() {
    eval "pid=\$pid_$1"
    wait $pid
    echo "@@exit $1 $?"
    sed "s/^/@@err $1 /" /tmp/err.$1
    # The end of the program's session hung the line up: open it anew.
    exec 3<&-
    exec 3<>"$term"
    echo "@@modes $1 $(stty -g <&3)"
    stty -F "$term" rows 25 cols 80
    echo "@@finished $1"
}
# run ID [VAR=VALUE...] -- PROGRAM ARGS: runs a program as root apart from
# the terminal, to its end; its exit status, standard output and standard
# error, line by line.
run() {
    id=$1
    shift
    vars=
    while [ "$1" != -- ]; do vars="$vars $1"; shift; done
    shift
    env -i PATH=/bin:/sbin LANG=C.UTF-8 LC_ALL=C.UTF-8 $vars "$@" </dev/null >/tmp/out.$id 2>/tmp/err.$id
    echo "@@exit $id $?"
    sed "s/^/@@out $id /" /tmp/out.$id
    sed "s/^/@@err $id /" /tmp/err.$id
    echo "@@ran $id"
}
# run_as ID root|user [VAR=VALUE...] -- PROGRAM ARGS: as run, as root or as
# "user", in the user's home.
run_as() {
    id=$1 who=$2
    shift 2
    vars=
    while [ "$1" != -- ]; do vars="$vars $1"; shift; done
    shift
    env="env -i HOME=/home/user PATH=/bin:/sbin LANG=C.UTF-8 LC_ALL=C.UTF-8 $vars"
    if [ "$who" = user ]; then
        (cd /home/user && su -s /bin/sh user -c "exec $env $*") </dev/null >/tmp/out.$id 2>/tmp/err.$id
    else
        (cd /home/user && exec $env "$@") </dev/null >/tmp/out.$id 2>/tmp/err.$id
    fi
    echo "@@exit $id $?"
    sed "s/^/@@out $id /" /tmp/out.$id
    sed "s/^/@@err $id /" /tmp/err.$id
    echo "@@ran $id"
}
# marker N: writes N to port 0x2B0, which nothing decodes, to split QEMU's
# trace of the port writes between cases.
marker() {
    printf "\\$(printf %o "$1")" | dd of=/dev/port bs=1 seek=688 count=1 2>/dev/null
    echo "@@marked $1"
}

# Kernel messages from here on would only get between the answers.
dmesg -n 1
# PID 1 must never end: the kernel would panic.
while :; do
    {
        echo "@@ready $(stty -g <&3)"
        while IFS= read -r line; do
            eval "$line"
        done
    } <"$control" >"$control" 2>&1
done
