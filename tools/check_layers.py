#!/usr/bin/env python3
"""Checks that every source file includes only headers of its own folder and
of folders on lower layers.

The layers come from the README's layering table (the rows of the table under
the heading "Layers": layer number, folder, library, what it links), so the
README and the check cannot disagree. A source file outside every folder of
the table is an error as well: a new folder gets its row first.

    check_layers.py [--root DIR]

Prints one line per fault ("file:line: ...") and exits with 1 when there is
any, 0 otherwise.
"""

import argparse
import os
import re
import sys

SOURCE_SUFFIXES = ('.h', '.hpp', '.c', '.cc', '.cpp')
INCLUDE = re.compile(r'^\s*#\s*include\s*["<]([^">]+)[">]')
HEADING = re.compile(r'^#+\s+Layers\s*$')
ROW = re.compile(r'^\|\s*(\d+)\s*\|\s*`([^`]+)`\s*\|')


class LayerTableError(Exception):
    pass


def read_layers(readme_path):
    """The README's table under "Layers": {folder with trailing '/': layer}."""
    layers = {}
    in_section = False
    with open(readme_path, encoding='utf-8') as readme:
        for line in readme:
            if line.startswith('#'):
                in_section = bool(HEADING.match(line))
                continue
            match = ROW.match(line) if in_section else None
            if match:
                folder = match.group(2).rstrip('/') + '/'
                if folder in layers:
                    raise LayerTableError(f'{readme_path}: folder {folder} has two rows')
                layers[folder] = int(match.group(1))
    if not layers:
        raise LayerTableError(f'{readme_path}: no layering table under a heading "Layers"')
    return layers


def folder_of(path, layers):
    """The table's folder that holds `path` (relative, '/'-separated): the longest match."""
    best = None
    for folder in layers:
        if path.startswith(folder) and (best is None or len(folder) > len(best)):
            best = folder
    return best


def source_files(root, layers):
    """Every source file under the top folders that the table names."""
    tops = sorted({folder.split('/')[0] for folder in layers})
    for top in tops:
        for directory, subdirectories, names in os.walk(os.path.join(root, top)):
            subdirectories.sort()
            for name in sorted(names):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(directory, name), root).replace(os.sep, '/')


def check(root):
    """The faults of the tree at `root`, one text each."""
    layers = read_layers(os.path.join(root, 'README.md'))
    faults = []
    for path in source_files(root, layers):
        own = folder_of(path, layers)
        if own is None:
            faults.append(f'{path}: its folder has no row in the README\'s layering table')
            continue
        with open(os.path.join(root, path), encoding='utf-8', errors='replace') as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                included = match.group(1)
                # Includes are written from the repository root; one beside the
                # file is in its own folder.
                target = folder_of(included, layers)
                if target is None or target == own:
                    continue
                if layers[target] >= layers[own]:
                    faults.append(f'{path}:{number}: includes "{included}" of {target} (layer {layers[target]}), '
                                  f'which is not below {own} (layer {layers[own]})')
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--root', default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    arguments = parser.parse_args()
    try:
        faults = check(arguments.root)
    except (LayerTableError, OSError) as error:
        print(error, file=sys.stderr)
        return 1
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
