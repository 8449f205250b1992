"""Runs one repair job on the bundled sample apps and shows what it made."""
import os
import sys
import tempfile

import brannic


def main():
    work = tempfile.mkdtemp(prefix="brannic-demo-")
    print(f"working folder: {work}")
    try:
        brannic.brannic("demo", "script", work, "old.apk", "new.apk", "10", "trallo")
    except RuntimeError as e:
        print(f"the job stopped: {e}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
