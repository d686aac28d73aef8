"""fieldsim in-process: the practice server's match without sockets.

    import numpy as np, fieldsim
    sim = fieldsim.Sim(seed=1, left=1, right=0)
    obs = sim.step(np.zeros((sim.robots, 22), np.float32))

See python/README.md for the envs, the vector env and the example.
"""
from ._fieldsim import (CYCLE, EFFECTORS, JOINT_RANGE_DEG, JOINTS, MAX_JOINT_SPEED, PLAY_MODES, Sim, Snapshot,
                        VecSim)

__all__ = ["CYCLE", "EFFECTORS", "JOINTS", "JOINT_RANGE_DEG", "MAX_JOINT_SPEED", "PLAY_MODES", "Sim", "Snapshot",
           "VecSim"]
