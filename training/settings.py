"""Fixed facts shared by every training tool: model numbering, calibration
targets and the teacher's settings per "RatioKnob"/"DecayKnob" position."""

import json
import math
import os
from dataclasses import dataclass


def repo_dir():
    return os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


# The bank's layout and the trims come from the file the plug-in's build reads,
# so that the models are trained for the trims the plug-in applies.
with open(os.path.join(repo_dir(), "resources", "model_bank.json")) as _f:
    _BANK = json.load(_f)

GROUPS = tuple((g["name"], g["rate"]) for g in _BANK["groups"])
MODELS_PER_GROUP = 1 + (_BANK["ratioPositions"] - 1) * _BANK["decayPositions"]
MODEL_COUNT = len(GROUPS) * MODELS_PER_GROUP
HIDDEN = 40
# Sizes of the input weights of "level units" (model.initialise): from a
# gate still nearly linear at the knee to one that bends far below it.
LEVEL_RANGE = (3.0, 1000.0)

# dB the plug-in adds after the model ("Model trim"); the model's small-signal
# gain must be 4 dB minus this so that output equals input at the default drive.
TRIM_RATIO0 = _BANK["trimDb"]["ratio0"]
TRIM = tuple(tuple(row) for row in _BANK["trimDb"]["byRatioAndDecay"])

# Compression per "RatioKnob" 1..4: feedback ratio, attack (s).
RATIOS = (2.0, 4.0, 8.0, 20.0)
ATTACK_S = (0.005, 0.004, 0.003, 0.0015)
THRESHOLD_DB = -40.0
KNEE_DB = 24.0
# Release per "DecayKnob" 0..5 (s); the last one is program dependent: the
# fast part below plus a slow part that charges only under sustained reduction.
RELEASE_S = (0.05, 0.12, 0.25, 0.5, 1.0, 0.15)
SLOW_RELEASE_S = 1.5
SLOW_CHARGE_S = 1.0


def work_dir():
    return os.environ.get("ZANDEK_TRAIN_DIR", "/work/zandek-training")


def models_dir():
    return os.path.join(repo_dir(), "resources", "models")


@dataclass(frozen=True)
class ModelInfo:
    index: int
    group: str
    rate: int
    ratio: int
    decay: int  # meaningless (0) for ratio 0

    @property
    def name(self):
        if self.ratio == 0:
            return "model_%02d_%s_r0" % (self.index, self.group)
        return "model_%02d_%s_r%d_d%d" % (self.index, self.group, self.ratio, self.decay)

    @property
    def file_name(self):
        return self.name + ".json"

    @property
    def trim_db(self):
        if self.ratio == 0:
            return TRIM_RATIO0
        return TRIM[self.ratio - 1][self.decay]

    @property
    def gain_db(self):
        return 4.0 - self.trim_db

    @property
    def release_s(self):
        return None if self.ratio == 0 else RELEASE_S[self.decay]

    @property
    def program_dependent(self):
        return self.ratio > 0 and self.decay == 5


def offset(ratio, decay):
    return 0 if ratio == 0 else 1 + 6 * (ratio - 1) + decay


def info(index):
    if not 0 <= index < MODEL_COUNT:
        raise ValueError("model index out of range: %r" % (index,))
    g, r = divmod(index, MODELS_PER_GROUP)
    group, rate = GROUPS[g]
    if r == 0:
        return ModelInfo(index, group, rate, 0, 0)
    ratio = 1 + (r - 1) // 6
    decay = (r - 1) % 6
    return ModelInfo(index, group, rate, ratio, decay)


def all_models():
    return [info(i) for i in range(MODEL_COUNT)]


def db(x):
    return 20.0 * math.log10(x)
