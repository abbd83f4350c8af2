"""Replaces shipped model files by a recipe's files, model by model, where
the acceptance evaluation finds that the recipe's file meets more goals.

    /usr/bin/python3 training/ship.py --candidate DIR --candidate-results FILE \
        [--shipped-results training/report/acceptance/results.json] [--dry-run]

DIR is a recipe's output folder (models/ and provenance.json); the results
files are the results.json that acceptance.py writes, one for the shipped
bank and one for the candidate bank. The bank-wide goals (the decays'
release order, the rate groups) depend on the neighbours, so the mixed bank
must be evaluated again afterwards, and the fixture of the runtime test
rewritten (export_reference.py)."""

import argparse
import hashlib
import json
import os
import shutil
import sys

import settings


def goals_met(results, index):
    return sum(1 for v in results["goals"][str(index)].values() if v is True)


def choose(shipped, candidate, available):
    """Model numbers whose candidate file meets more goals than the shipped
    one, among those the candidate has files and results for."""
    return [i for i in available
            if str(i) in candidate["goals"] and goals_met(candidate, i) > goals_met(shipped, i)]


def ship(indices, candidate_dir, models_dir, provenance_path):
    with open(os.path.join(candidate_dir, "provenance.json")) as f:
        candidate = json.load(f)
    with open(provenance_path) as f:
        shipped = json.load(f)
    for index in indices:
        info = settings.info(index)
        target = os.path.join(models_dir, info.file_name)
        shutil.copyfile(os.path.join(candidate_dir, "models", info.file_name), target)
        with open(target, "rb") as f:
            # the key by which the evaluation's report knows the record
            # describes the file it finds
            shipped[info.name] = dict(candidate[info.file_name], sha256=hashlib.sha256(f.read()).hexdigest())
    with open(provenance_path + ".part", "w") as f:
        json.dump(shipped, f, indent=1, sort_keys=True)
    os.replace(provenance_path + ".part", provenance_path)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--candidate", required=True)
    p.add_argument("--candidate-results", required=True)
    p.add_argument("--shipped-results",
                   default=os.path.join(settings.repo_dir(), "training", "report", "acceptance", "results.json"))
    p.add_argument("--dry-run", action="store_true")
    args = p.parse_args(argv)
    with open(args.shipped_results) as f:
        shipped = json.load(f)
    with open(args.candidate_results) as f:
        candidate = json.load(f)
    available = [i for i in range(settings.MODEL_COUNT)
                 if os.path.exists(os.path.join(args.candidate, "models", settings.info(i).file_name))]
    chosen = choose(shipped, candidate, available)
    for i in available:
        print("%-22s shipped %d, candidate %d%s" % (settings.info(i).name, goals_met(shipped, i),
                                                   goals_met(candidate, i), "  <- ships" if i in chosen else ""))
    print("%d of %d candidate files meet more goals" % (len(chosen), len(available)))
    if not args.dry_run and chosen:
        ship(chosen, args.candidate, settings.models_dir(),
             os.path.join(settings.repo_dir(), "training", "report", "provenance.json"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
