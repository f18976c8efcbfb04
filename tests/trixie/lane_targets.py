#!/usr/bin/python3
"""Prints the build targets a set of tests needs, one a line: the programs
the tests run (named in their commands once built, else by the test itself)
that the build knows as targets.

Usage: lane_targets.py TESTS_JSON TARGETS
  TESTS_JSON  the output of ctest --show-only=json-v1
  TARGETS     the build's target names, one a line
"""
import json
import os
import sys


def main():
    with open(sys.argv[1]) as tests_file:
        tests = json.load(tests_file)["tests"]
    with open(sys.argv[2]) as targets_file:
        known = set(targets_file.read().split())
    names = {test["name"] for test in tests}
    names |= {os.path.basename(arg) for test in tests for arg in test.get("command", [])}
    print("\n".join(sorted(names & known)))


if __name__ == "__main__":
    main()
