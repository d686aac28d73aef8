"""The drills' scores: the tuning drills' own definitions, scripts/drill_scores.py
of the checkout the module was built from, so that an env and a drill score
alike by construction. The env tests check that an episode's rewards add up
to the score."""
import importlib
import os
import sys

from ._where import SOURCE_DIR

_scripts = os.path.join(SOURCE_DIR, "scripts")
if _scripts not in sys.path:
    sys.path.insert(0, _scripts)
try:
    _drill_scores = importlib.import_module("drill_scores")
except ImportError as e:
    raise ImportError("fieldsim needs the drills' scores, %s: %s"
                      % (os.path.join(_scripts, "drill_scores.py"), e)) from None

DT = _drill_scores.DT
STABLE_CYCLES = _drill_scores.STABLE_CYCLES
sprint = _drill_scores.sprint
kick = _drill_scores.kick
getup = _drill_scores.getup
course = _drill_scores.course
stopgo = _drill_scores.stopgo
SOURCE = "scripts/drill_scores.py"
