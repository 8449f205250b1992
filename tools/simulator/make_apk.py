#!/usr/bin/env python3
"""Packs an app model into a real app package for the device simulator.

  make_apk.py MODEL.json --out PATH.apk

The model is checked first; then tools/build_apk.py builds the package with
the model's package id, its activities (the launch activity first, so that
`aapt dump badging` names it as the launchable one), its label, and the model
itself as assets/app-model.json, which the simulator reads when a session
installs the package.
"""

import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from model import MODEL_ASSET, ModelError, load_model_file  # noqa: E402

BUILD_APK = os.path.join(os.path.dirname(HERE), "build_apk.py")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("model", help="the app model (JSON)")
    parser.add_argument("--out", required=True, metavar="PATH.apk")
    args = parser.parse_args(argv)
    try:
        model = load_model_file(args.model)
    except (OSError, ModelError) as e:
        print("make_apk: %s" % e, file=sys.stderr)
        return 1
    command = [sys.executable, BUILD_APK, "--package", model.package]
    for activity in model.activities():
        command += ["--activity", activity]
    command += ["--label", model.label,
                "--asset", "%s:%s" % (args.model, MODEL_ASSET[len("assets/"):]),
                "--out", args.out]
    return subprocess.run(command).returncode


if __name__ == "__main__":
    sys.exit(main())
