#!/usr/bin/python3
"""Prints the build targets a set of tests needs, one a line: the programs
the tests run that the build knows as targets.

Usage: lane_targets.py TESTS_JSON TARGETS BUILD_DIR
  TESTS_JSON  the output of ctest --show-only=json-v1 (which tests)
  TARGETS     the build's target names, one a line
  BUILD_DIR   the build tree: its CTestTestfile.cmake files name each
              test's program even before it is built (ctest's JSON leaves
              the command out then, and one program may serve several
              tests under other names)
"""
import json
import os
import re
import sys

ADD_TEST = re.compile(r'^add_test\(\[=\[(.*?)\]=\] (.*)\)$')
QUOTED = re.compile(r'"((?:[^"\\]|\\.)*)"')


def commands_in(build_dir):
    commands = {}
    for folder, _, files in os.walk(build_dir):
        if "CTestTestfile.cmake" not in files:
            continue
        with open(os.path.join(folder, "CTestTestfile.cmake")) as testfile:
            for line in testfile:
                match = ADD_TEST.match(line.strip())
                if match:
                    commands[match.group(1)] = QUOTED.findall(match.group(2))
    return commands


def main():
    with open(sys.argv[1]) as tests_file:
        tests = json.load(tests_file)["tests"]
    with open(sys.argv[2]) as targets_file:
        known = set(targets_file.read().split())
    commands = commands_in(sys.argv[3])
    names = set()
    for test in tests:
        names.add(test["name"])
        for arg in test.get("command") or commands.get(test["name"], []):
            names.add(os.path.basename(arg))
    print("\n".join(sorted(names & known)))


if __name__ == "__main__":
    main()
