#!/usr/bin/env python3
"""CPU milliseconds (user + system) spent so far by a process and every process below it (a web view's own
processes included), read from /proc.

    bench/window/tree_cpu.py PID
"""
import os
import sys


def main():
    root = sys.argv[1]
    tick = os.sysconf("SC_CLK_TCK")
    parents, cpu = {}, {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        parents[pid] = fields[1]
        cpu[pid] = sum(int(v) for v in fields[11:15])  # utime, stime and those of waited-for children

    def below(pid):
        while pid in parents:
            if pid == root:
                return True
            pid = parents[pid]
        return False

    print(round(sum(t for pid, t in cpu.items() if below(pid)) * 1000 / tick))


if __name__ == "__main__":
    main()
