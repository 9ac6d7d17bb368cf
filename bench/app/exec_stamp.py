#!/usr/bin/env python3
"""Writes the wall-clock time and its own pid, then becomes the program it was given.

usage: exec_stamp.py PROGRAM [ARG...]   (the stamp goes to the file named by $BENCH_EXEC_STAMP)

The time is taken right before exec, so the interpreter's own start-up is not counted, and
the pid stays the program's, so its process tree can be measured.
"""
import os
import sys
import time

with open(os.environ["BENCH_EXEC_STAMP"], "w") as stamp:
    stamp.write(f"{time.time_ns()} {os.getpid()}\n")
os.execv(sys.argv[1], sys.argv[1:])
