#!/usr/bin/env python3
"""Every call and variable that installed headers declare is exported by the installed library.

A game links what the headers declare: a function declared but not exported (kept local by a
wildcard of the version script, or never marked for export) fails the game's link, or its load
with every symbol bound. The compiler reads the headers (clang's syntax tree, with each
declaration's mangled name); what needs a definition in the library is every function declared
without a body in the header (not inline, defaulted, deleted or pure) and every static data member
or extern variable without an initialiser, outside templates. Each such name must be a defined
dynamic symbol of the library.

usage: DeclaredCalls.py --clang CLANG --nm NM --include DIR --library LIB --namespace NS
                        [--at-least N] HEADER...
HEADER paths are relative to DIR. Exits 1 naming each declared but unexported name.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

FUNCTIONS = {"FunctionDecl", "CXXMethodDecl", "CXXConstructorDecl", "CXXDestructorDecl",
             "CXXConversionDecl"}
# Declarations whose members are instantiated where they are used, not defined in the library.
TEMPLATES = {"ClassTemplateDecl", "FunctionTemplateDecl", "ClassTemplateSpecializationDecl",
             "ClassTemplatePartialSpecializationDecl", "TypeAliasTemplateDecl", "VarTemplateDecl"}


def syntax_trees(clang, include_dir, headers, namespace):
    """The top-level declarations of `namespace` in the headers, as clang's JSON dump."""
    with tempfile.TemporaryDirectory() as work:
        unit = os.path.join(work, "declared.cpp")
        with open(unit, "w") as out:
            out.writelines(f'#include "{header}"\n' for header in headers)
        dump = subprocess.run(
            [clang, "-std=c++17", "-fsyntax-only", "-I", include_dir, "-Xclang", "-ast-dump=json",
             "-Xclang", f"-ast-dump-filter={namespace}", unit],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if dump.returncode != 0:
        sys.exit(f"{clang} cannot read the headers:\n{dump.stderr}")
    # One JSON object per matching declaration, one after the other.
    decoder = json.JSONDecoder()
    text, at, trees = dump.stdout, 0, []
    while True:
        while at < len(text) and text[at].isspace():
            at += 1
        if at == len(text):
            return trees
        tree, at = decoder.raw_decode(text, at)
        if tree.get("kind") == "NamespaceDecl" and tree.get("name") == namespace:
            trees.append(tree)


def has_body(node):
    return any(child.get("kind") == "CompoundStmt" for child in node.get("inner", []))


def declarations(node, in_record, found):
    """Adds (mangled name, needs a definition in the library) for each function and variable."""
    for child in node.get("inner", []):
        kind = child.get("kind")
        if kind in TEMPLATES or child.get("isImplicit"):
            continue
        if kind == "NamespaceDecl":
            if child.get("name"):  # an unnamed namespace has internal linkage
                declarations(child, False, found)
        elif kind in ("CXXRecordDecl", "LinkageSpecDecl"):
            declarations(child, kind == "CXXRecordDecl", found)
        elif kind == "FriendDecl":
            declarations(child, False, found)
        elif kind in FUNCTIONS and "mangledName" in child:
            inline = (has_body(child) or child.get("inline") or child.get("constexpr")
                      or "explicitlyDefaulted" in child or child.get("explicitlyDeleted")
                      or (child.get("pure") and kind != "CXXDestructorDecl")
                      or (not in_record and child.get("storageClass") == "static"))
            found.append((child["mangledName"], not inline))
        elif kind == "VarDecl" and "mangledName" in child:
            storage = child.get("storageClass")
            needs = (storage == "static" if in_record else storage == "extern")
            inline = "init" in child or child.get("inline") or child.get("constexpr")
            found.append((child["mangledName"], needs and not inline))


def exported(nm, library):
    listing = subprocess.run([nm, "-D", "--defined-only", library], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    if listing.returncode != 0:
        sys.exit(f"{nm} cannot read {library}:\n{listing.stderr}")
    return {line.split()[-1].split("@")[0] for line in listing.stdout.splitlines() if line.strip()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--clang", required=True)
    parser.add_argument("--nm", required=True)
    parser.add_argument("--include", required=True)
    parser.add_argument("--library", required=True)
    parser.add_argument("--namespace", required=True)
    parser.add_argument("--at-least", type=int, default=1)
    parser.add_argument("headers", nargs="+")
    args = parser.parse_args()

    found = []
    for tree in syntax_trees(args.clang, args.include, args.headers, args.namespace):
        declarations(tree, False, found)
    # A name defined inline anywhere (a body after the class, say) needs no definition.
    inline = {name for name, needs in found if not needs}
    required = sorted({name for name, needs in found if needs} - inline)
    # Too few names means the headers were not read as meant: the check would pass on nothing.
    if len(required) < args.at_least:
        sys.exit(f"only {len(required)} declared names found in the headers (at least "
                 f"{args.at_least} expected)")
    symbols = exported(args.nm, args.library)
    missing = [name for name in required if name not in symbols]
    if missing:
        readable = subprocess.run(["c++filt"], input="\n".join(missing), stdout=subprocess.PIPE,
                                  text=True).stdout.split("\n")
        print(f"{os.path.basename(args.library)} does not export {len(missing)} of the "
              f"{len(required)} calls and variables its installed headers declare:")
        for name, plain in zip(missing, readable):
            print(f"  {plain}  ({name})")
        return 1
    print(f"{os.path.basename(args.library)} exports all {len(required)} calls and variables its "
          "installed headers declare")
    return 0


if __name__ == "__main__":
    sys.exit(main())
