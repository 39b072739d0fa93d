#!/usr/bin/env python3
"""Runs one retrieval command while sampling the server's resident memory and the bytes of its
temporary folder every 50 ms; prints the label, the time, RSS before/peak/after (MiB) and the
folder's peak (MiB).

    retrieval_footprint.py LABEL SERVER_PID FOLDER -- COMMAND...
"""
import os
import subprocess
import sys
import time


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def folder_mib(folder):
    total = 0
    for root, _, files in os.walk(folder):
        for name in files:
            try:
                total += os.lstat(os.path.join(root, name)).st_blocks * 512
            except OSError:
                pass
    return total / 2**20


def main():
    label, pid, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    command = sys.argv[sys.argv.index("--") + 1:]
    before = rss_mib(pid)
    peak_rss, peak_folder = before, folder_mib(folder)
    start = time.time()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    while process.poll() is None:
        peak_rss = max(peak_rss, rss_mib(pid))
        peak_folder = max(peak_folder, folder_mib(folder))
        time.sleep(0.05)
    elapsed = time.time() - start
    time.sleep(1)
    after = rss_mib(pid)
    status = "ok" if process.returncode == 0 else f"rc {process.returncode}: {process.stderr.read().decode()[-300:]}"
    print(f"{label:<28} {elapsed:6.1f} s  RSS {before:5.0f} / {peak_rss:5.0f} / {after:5.0f} MiB  "
          f"folder peak {peak_folder:6.0f} MiB  {status}")


if __name__ == "__main__":
    main()
