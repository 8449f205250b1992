#!/usr/bin/env python3
"""Build a real, minimal Android app package with `aapt package`.

The package holds a generated AndroidManifest.xml (package id, version,
activities, optional label) and, optionally, files under assets/. It has no
code: it is meant for reading with `aapt dump badging` and for carrying
data files (for instance an app model JSON) as assets.

Examples:
  build_apk.py --package com.example.notes --activity .MainActivity \\
      --activity .SettingsActivity --out /tmp/notes.apk
  build_apk.py --package com.example.notes --activity .MainActivity \\
      --asset model.json:app_model.json --out /tmp/notes.apk

Needs the Debian packages `aapt` and `android-framework-res`.
"""

import argparse
import os
import subprocess
import sys
import tempfile
from xml.sax.saxutils import escape, quoteattr

FRAMEWORK_RES = "/usr/share/android-framework-res/framework-res.apk"
ANDROID_NS = "http://schemas.android.com/apk/res/android"


def android_string(text):
    """Escape a text for a string resource (XML, then Android's own rules)."""
    text = text.replace("\\", "\\\\").replace("'", "\\'").replace('"', '\\"')
    text = text.replace("\n", "\\n")
    if text[:1] in ("@", "?"):
        text = "\\" + text
    return escape(text)


def manifest_text(package, activities, launcher, has_label, version_code):
    lines = [
        '<?xml version="1.0" encoding="utf-8"?>',
        '<manifest xmlns:android=%s package=%s android:versionCode="%d" '
        'android:versionName="1.0">' % (quoteattr(ANDROID_NS), quoteattr(package), version_code),
        '  <uses-sdk android:minSdkVersion="21" android:targetSdkVersion="29"/>',
        '  <application%s>' % (' android:label="@string/app_label"' if has_label else ""),
    ]
    for position, activity in enumerate(activities):
        if position == 0 and launcher:
            lines += [
                '    <activity android:name=%s>' % quoteattr(activity),
                '      <intent-filter>',
                '        <action android:name="android.intent.action.MAIN"/>',
                '        <category android:name="android.intent.category.LAUNCHER"/>',
                '      </intent-filter>',
                '    </activity>',
            ]
        else:
            lines.append('    <activity android:name=%s/>' % quoteattr(activity))
    lines += ['  </application>', '</manifest>', '']
    return "\n".join(lines)


def parse_asset(asset):
    """SOURCE_FILE:NAME_IN_ASSETS (split at the last ':'), or SOURCE_FILE alone."""
    source, sep, name = asset.rpartition(":")
    if not sep or not source:
        source, name = asset, os.path.basename(asset)
    name = name.replace("\\", "/")
    parts = [p for p in name.split("/") if p not in ("", ".")]
    if not parts or name.startswith("/") or ".." in parts:
        raise argparse.ArgumentTypeError(
            "asset name %r must be a relative path inside assets/" % name)
    if not os.path.isfile(source):
        raise argparse.ArgumentTypeError("asset source %r is not a file" % source)
    return source, "/".join(parts)


def build_parser():
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n\n")[0],
        epilog="Assets: each --asset SOURCE_FILE:NAME_IN_ASSETS copies SOURCE_FILE into the "
               "package as assets/NAME_IN_ASSETS (NAME_IN_ASSETS may hold sub-folders, e.g. "
               "models/app.json; without ':NAME' the file keeps its own name). The option "
               "may be given several times.",
    )
    parser.add_argument("--package", required=True, help="package id, e.g. com.example.app")
    parser.add_argument("--activity", action="append", default=[], metavar="NAME",
                        help="an activity (repeatable); the first one is the launchable one "
                             "unless --no-launcher is given. '.Main' is relative to the package.")
    parser.add_argument("--no-launcher", action="store_true",
                        help="declare no launchable activity")
    parser.add_argument("--label", help="application label")
    parser.add_argument("--version-code", type=int, default=1, metavar="N",
                        help="android:versionCode (default 1)")
    parser.add_argument("--asset", action="append", default=[], type=parse_asset,
                        metavar="SOURCE_FILE:NAME_IN_ASSETS",
                        help="put SOURCE_FILE into the package as assets/NAME_IN_ASSETS "
                             "(repeatable)")
    parser.add_argument("--out", required=True, metavar="PATH.apk", help="package to write")
    return parser


def main(argv=None):
    args = build_parser().parse_args(argv)
    if not os.path.isfile(FRAMEWORK_RES):
        print("build_apk: %s is missing (install android-framework-res)" % FRAMEWORK_RES,
              file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory(prefix="build_apk_") as work:
        manifest = os.path.join(work, "AndroidManifest.xml")
        with open(manifest, "w", encoding="utf-8") as f:
            f.write(manifest_text(args.package, args.activity, not args.no_launcher,
                                  args.label is not None, args.version_code))
        command = ["aapt", "package", "-f", "-M", manifest, "-I", FRAMEWORK_RES]
        if args.label is not None:
            values = os.path.join(work, "res", "values")
            os.makedirs(values)
            with open(os.path.join(values, "strings.xml"), "w", encoding="utf-8") as f:
                f.write('<?xml version="1.0" encoding="utf-8"?>\n<resources>\n'
                        '  <string name="app_label">%s</string>\n</resources>\n'
                        % android_string(args.label))
            command += ["-S", os.path.join(work, "res")]
        if args.asset:
            assets = os.path.join(work, "assets")
            for source, name in args.asset:
                target = os.path.join(assets, *name.split("/"))
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(source, "rb") as src, open(target, "wb") as dst:
                    dst.write(src.read())
            command += ["-A", assets]
        out_dir = os.path.dirname(os.path.abspath(args.out))
        os.makedirs(out_dir, exist_ok=True)
        command += ["-F", args.out]
        try:
            done = subprocess.run(command)
        except OSError as e:
            print("build_apk: cannot run aapt: %s" % e, file=sys.stderr)
            return 2
        if done.returncode != 0:
            print("build_apk: aapt package failed with exit status %d" % done.returncode,
                  file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
