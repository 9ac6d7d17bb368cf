"""A loopback network of the test process's own, so that the stand-in services it starts on the
build's fixed addresses never meet another program on them (an open `make run`, a benchmark).

Importing this module moves the process into a new network namespace with its loopback up, before
anything starts a thread or a process; every program the test starts (Xvfb, the launcher,
WebKitWebDriver, the stand-ins) inherits it. Where no namespace can be made, or with
VORN_E2E_SHARED_LOOPBACK=1, the machine's loopback is used and those addresses must be free.
"""

import ctypes
import fcntl
import os
import socket
import struct
from pathlib import Path


def private_loopback() -> bool:
    """Moves this process into a new network namespace with its loopback up; False if not allowed."""
    libc = ctypes.CDLL(None, use_errno=True)
    clone_newnet, clone_newuser = 0x40000000, 0x10000000
    if libc.unshare(clone_newnet) != 0:
        # Unprivileged: a user namespace of our own grants the right to make the network one.
        uid, gid = os.getuid(), os.getgid()
        if libc.unshare(clone_newuser | clone_newnet) != 0:
            return False
        Path("/proc/self/setgroups").write_text("deny")
        Path("/proc/self/uid_map").write_text(f"{uid} {uid} 1")
        Path("/proc/self/gid_map").write_text(f"{gid} {gid} 1")
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        request = struct.pack("16sH", b"lo", 0)
        flags = struct.unpack("16sH", fcntl.ioctl(sock, siocgifflags, request))[1]
        fcntl.ioctl(sock, siocsifflags, struct.pack("16sH", b"lo", flags | iff_up))
    return True


PRIVATE_LOOPBACK = os.environ.get("VORN_E2E_SHARED_LOOPBACK") != "1" and private_loopback()
