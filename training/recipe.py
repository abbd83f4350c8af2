"""Builds the bank from an empty work folder: material, training, export,
evaluation and the runtime fixture, all from the settings in recipe.json.

    /usr/bin/python3 training/recipe.py [--only N ...] [--jobs 14]
    /usr/bin/python3 training/recipe.py --scheduler tcp://HOST:8786

Every model is trained by the same rule (`parent`): the "RatioKnob" 0 and 1
models of the 44.1 kHz group from scratch, each heavier ratio of that group
from the next lighter ratio of the same decay, and each model of the 48 and
96 kHz groups from the same setting one group down. A model starts as soon
as its parent's file exists, one process each, on a local process pool or on
the workers of a Dask scheduler (started with PYTHONPATH set to this folder;
each keeps its material and runs in its own work folder, so they need no
shared disk). The results come back to this process, which writes, under
--out (default $ZANDEK_TRAIN_DIR/recipe): the model files in models/,
provenance.json, the trainer's quick checks on the recipe's own held-out
material (report.json, report.md), shipped_model_outputs.bin, the runtime
test's fixture for those files, and in acceptance/ the acceptance
evaluation of the files through the plug-in's C++ path (acceptance.py,
which needs zandek-evaluate built)."""

import argparse
import concurrent.futures
import hashlib
import json
import os
import subprocess
import sys
import time

import numpy as np

import settings

HERE = os.path.dirname(os.path.abspath(__file__))
SETTINGS = os.path.join(HERE, "recipe.json")


def load_settings(path=SETTINGS):
    with open(path) as f:
        return json.load(f)


def digest(recipe):
    return hashlib.sha256(json.dumps(recipe, sort_keys=True).encode()).hexdigest()


def code_version():
    """The commit the trainer's code comes from, "+" if it has local changes."""
    try:
        head = subprocess.run(["git", "-C", HERE, "rev-parse", "HEAD"], capture_output=True, text=True,
                              check=True).stdout.strip()
        dirty = subprocess.run(["git", "-C", HERE, "status", "--porcelain", "--", "."], capture_output=True,
                               text=True, check=True).stdout.strip()
        return head + ("+" if dirty else "")
    except (OSError, subprocess.CalledProcessError):
        return None


# ---------------------------------------------------------------- stages

def build_material(rate, recipe):
    """The training and the trainer's held-out sequences at rate."""
    import material
    m = recipe["material"]
    return tuple(material.scenes(split, rate, m[split], m["seconds"], m["shares"])
                 for split in ("train", "heldout"))


def parent(index):
    """The model whose file model index starts from, or None for a fresh
    initialisation. A compressor learns its level detector most slowly:
    a lighter ratio of the same decay already has one, with the release it
    needs, and the same setting at a neighbouring rate has all of it."""
    info = settings.info(index)
    group = index // settings.MODELS_PER_GROUP
    if group > 0:
        return index - settings.MODELS_PER_GROUP
    if info.ratio <= 1:
        return None
    return settings.offset(info.ratio - 1, info.decay)


def stage(index, recipe):
    """The training settings (minutes, learning rates) of model index's run."""
    t = recipe["training"]
    if parent(index) is None:
        s = dict(t["scratch"])
        s["minutes"] = s["minutes"][min(settings.info(index).ratio, len(s["minutes"]) - 1)]
    elif index >= settings.MODELS_PER_GROUP:
        s = dict(t["rate_step"])
        s["minutes"] = s["minutes"][index // settings.MODELS_PER_GROUP - 1]
    else:
        s = dict(t["ratio_step"])
    return s


def with_ancestors(models):
    """models and every model they start from, parents first."""
    wanted = set()
    for index in models:
        while index is not None and index not in wanted:
            wanted.add(index)
            index = parent(index)
    depth = {}
    for index in wanted:
        d, p = 0, parent(index)
        while p is not None:
            d, p = d + 1, parent(p)
        depth[index] = d
    # setting by setting across the rate groups within a depth: a pool's
    # processes then hold a mix of rates, where the 96 kHz group alone would
    # need about twice the memory of the others at once
    return sorted(wanted, key=lambda i: (depth[i], i % settings.MODELS_PER_GROUP, i))


def train_args(index, run_dir, recipe, start=None):
    t, n, s = recipe["training"], recipe["network"], stage(index, recipe)
    argv = ["--model", str(index), "--run-dir", run_dir, "--minutes", str(s["minutes"]),
            "--lr0", str(s["lr0"]), "--lr1", str(s["lr1"]), "--batch", str(t["batch"]),
            "--chunk", str(t["chunk"]), "--seed", str(recipe["seed"]), "--threads", "1",
            "--input-scale", str(n["input_scale"]), "--level-units", str(n["level_units"]),
            "--level-range", *(str(v) for v in n["level_range"]),
            "--release-weight", str(t["release_weight"]), "--spectral-weight", str(t["spectral_weight"]),
            "--input-lr-scale", str(t["input_lr_scale"])]
    if start:
        argv += ["--start", start]
    import train
    return train.parse_args(argv)


def export_network(best_path):
    """The model file's text for a trained network, steadied if float32
    does not reproduce it (model.steadied)."""
    import torch
    import export_reference
    import model as model_mod
    net = model_mod.Net()
    net.load_state_dict(torch.load(best_path))
    steady = model_mod.steadied(net, export_reference.reference_input())
    if steady is None:
        raise RuntimeError("%s: float32 does not reproduce the network" % best_path)
    return model_mod.to_json_text(steady.state_dict())


def train_model(index, recipe, work_dir, start_text=None):
    """Trains model index (resuming a run stopped in work_dir), from the
    model file start_text if given, and returns its file's text and
    provenance."""
    os.environ["ZANDEK_TRAIN_DIR"] = work_dir
    os.environ.setdefault("OMP_NUM_THREADS", "1")
    import train
    started = time.time()
    code = code_version()
    info = settings.info(index)
    x_train, x_val = build_material(info.rate, recipe)
    run_dir = os.path.join(work_dir, "recipe-runs", digest(recipe)[:12], info.name)
    start = None
    if start_text is not None:
        os.makedirs(run_dir, exist_ok=True)
        start = os.path.join(run_dir, "start.json")
        write_text(start, start_text)
    ended = train.run(train_args(index, run_dir, recipe, start), (x_train, x_val))
    if ended != 0:
        raise RuntimeError("%s: training ended with %d" % (info.name, ended))
    with open(os.path.join(run_dir, "status.json")) as f:
        status = json.load(f)
    text = export_network(os.path.join(run_dir, "best.pt"))
    provenance = {
        "recipe_version": recipe["version"], "recipe_sha256": digest(recipe), "seed": recipe["seed"],
        "code": code,
        "material_sha256": {split: hashlib.sha256(np.ascontiguousarray(x).tobytes()).hexdigest()
                            for split, x in (("train", x_train), ("heldout", x_val))},
        "start": None if start_text is None else {
            "model": settings.info(parent(index)).file_name,
            "file_sha256": hashlib.sha256(start_text.encode()).hexdigest()},
        "minutes": stage(index, recipe)["minutes"],
        "steps": status["step"], "best_val": status["best_val"],
        "wall_s": time.time() - started, "file_sha256": hashlib.sha256(text.encode()).hexdigest()}
    return {"index": index, "text": text, "provenance": provenance}


def evaluate_model(index, text, recipe, work_dir):
    """The evaluation's figures for a model file's text."""
    os.environ["ZANDEK_TRAIN_DIR"] = work_dir
    import torch
    import evaluate
    import model as model_mod
    torch.set_num_threads(1)
    net = model_mod.Net()
    doc = json.loads(text)["state_dict"]
    net.load_state_dict({k: torch.tensor(np.asarray(doc[k], np.float32)) for k in model_mod.KEYS})
    info = settings.info(index)
    _, x_val = build_material(info.rate, recipe)
    r = evaluate.evaluate_network(index, net, recipe["evaluation"]["stress_seconds"], heldout=x_val)
    r.update(evaluate.listener_checks(index, net))
    r["goals_met"] = sorted(evaluate.goals_met(r))
    return r


# ---------------------------------------------------------------- running

class LocalPool:
    """The stages on a local process pool."""

    def __init__(self, jobs):
        self.pool = concurrent.futures.ProcessPoolExecutor(jobs)

    def map(self, fn, *iterables):
        return list(self.pool.map(fn, *iterables))

    def submit(self, fn, *args):
        return self.pool.submit(fn, *args)

    @staticmethod
    def wait_any(futures):
        return concurrent.futures.wait(futures, return_when=concurrent.futures.FIRST_COMPLETED).done

    def close(self):
        self.pool.shutdown()


class DaskCluster:
    """The same stages on a Dask scheduler's workers."""

    def __init__(self, address):
        import distributed
        self.client = distributed.Client(address)

    def map(self, fn, *iterables):
        # pure=False: a rerun of the same call must run again
        return self.client.gather(self.client.map(fn, *iterables, pure=False))

    def submit(self, fn, *args):
        return self.client.submit(fn, *args, pure=False)

    @staticmethod
    def wait_any(futures):
        import distributed
        return distributed.wait(list(futures), return_when="FIRST_COMPLETED").done

    def close(self):
        self.client.close()


def write_text(path, text):
    with open(path + ".part", "w") as f:
        f.write(text)
    os.replace(path + ".part", path)


def write_report(results, out_dir):
    keys = ("esr", "static_err_db", "release_rel_err", "latch_db", "latch_recovery_s",
            "latch_recovery_teacher_s", "dc_peak_db", "thd_52_percent", "thd_52_teacher_percent",
            "thd_30_percent", "thd_30_teacher_percent")
    lines = ["# Recipe report", "", "| model | " + " | ".join(keys) + " | goals met |",
             "|" + "---|" * (len(keys) + 2)]
    for r in results:
        cells = ["-" if r.get(k) is None else "%.4g" % r[k] for k in keys]
        lines.append("| %s | %s | %s |" % (r["name"], " | ".join(cells), " ".join(r["goals_met"])))
    write_text(os.path.join(out_dir, "report.md"), "\n".join(lines) + "\n")
    write_text(os.path.join(out_dir, "report.json"), json.dumps(results, indent=1))


def train_all(models, recipe, runner, work_dir, on_trained=None):
    """Trains models, each once its parent's file is there; returns the
    trained results in the order they finished."""
    pending = with_ancestors(models)
    texts, running, trained = {}, {}, []
    while pending or running:
        for index in [i for i in pending if parent(i) is None or parent(i) in texts]:
            pending.remove(index)
            start = None if parent(index) is None else texts[parent(index)]
            running[runner.submit(train_model, index, recipe, work_dir, start)] = index
        for future in runner.wait_any(running):
            del running[future]
            t = future.result()
            texts[t["index"]] = t["text"]
            trained.append(t)
            if on_trained:
                on_trained(t)
    return [t for t in trained if t["index"] in models]


def run(models, recipe, runner, out_dir, work_dir):
    """Trains, exports and evaluates models; writes everything under out_dir."""
    import export_reference
    models_out = os.path.join(out_dir, "models")
    os.makedirs(models_out, exist_ok=True)
    provenance_path = os.path.join(out_dir, "provenance.json")
    provenance = {}
    if os.path.exists(provenance_path):
        with open(provenance_path) as f:
            provenance = json.load(f)

    def keep(t):
        # each file as soon as it exists: a stopped run leaves what it finished
        info = settings.info(t["index"])
        write_text(os.path.join(models_out, info.file_name), t["text"])
        provenance[info.file_name] = t["provenance"]
        write_text(provenance_path, json.dumps(provenance, indent=1, sort_keys=True))

    trained = train_all(models, recipe, runner, work_dir, keep)
    trained.sort(key=lambda t: t["index"])
    results = runner.map(evaluate_model, [t["index"] for t in trained], [t["text"] for t in trained],
                         [recipe] * len(trained), [work_dir] * len(trained))
    results.sort(key=lambda r: r["model"])
    write_report(results, out_dir)
    paths = [os.path.join(models_out, settings.info(i).file_name) for i in range(settings.MODEL_COUNT)]
    if all(os.path.exists(p) for p in paths):
        x = export_reference.reference_input()
        export_reference.write(os.path.join(out_dir, "shipped_model_outputs.bin"), x,
                               export_reference.compute(paths, x))
    return trained, results


def judge(models, out_dir, jobs):
    """The acceptance evaluation of the model files in out_dir/models, in
    out_dir/acceptance; returns its results."""
    import acceptance
    return acceptance.evaluate(models_dir=os.path.join(out_dir, "models"), only=models, jobs=jobs,
                               out=os.path.join(out_dir, "acceptance"))


def parse_args(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--only", type=int, nargs="+", help="model numbers (default: all 75)")
    p.add_argument("--jobs", type=int, default=max(1, min(14, (os.cpu_count() or 2) - 1)),
                   help="training processes of the local pool")
    p.add_argument("--scheduler", help="address of a Dask scheduler to run the stages on")
    p.add_argument("--settings", default=SETTINGS)
    p.add_argument("--out", help="output folder (default: $ZANDEK_TRAIN_DIR/recipe)")
    return p.parse_args(argv)


def main(argv=None):
    args = parse_args(argv)
    recipe = load_settings(args.settings)
    work_dir = settings.work_dir()
    out_dir = args.out or os.path.join(work_dir, "recipe")
    models = args.only or list(range(settings.MODEL_COUNT))
    import acceptance
    if not os.access(acceptance.tool_path(), os.X_OK):
        sys.exit("no zandek-evaluate at %s: build it first (scripts/run.sh builds it)" % acceptance.tool_path())
    runner = DaskCluster(args.scheduler) if args.scheduler else LocalPool(args.jobs)
    started = time.time()
    try:
        trained, _ = run(models, recipe, runner, out_dir, work_dir)
    finally:
        runner.close()
    for t in trained:
        print("%s: %.0f s" % (settings.info(t["index"]).name, t["provenance"]["wall_s"]))
    judge(models, out_dir, args.jobs)
    print("recipe: %d models in %.0f s; %s" % (len(models), time.time() - started, out_dir))
    return 0


if __name__ == "__main__":
    sys.exit(main())
