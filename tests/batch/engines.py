"""Real engines for the batch runner's tests, each started on loopback for one
test and stopped by process id: an sshd with a key made for the test, and a
one-node Slurm cluster (munged, slurmctld, slurmd) with its state in a
temporary folder. Run these inside a private network namespace
(tests/netns_run.sh), so no port of the machine is touched."""

import os
import shutil
import signal
import socket
import subprocess
import time


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_for(cond, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if cond():
            return
        time.sleep(0.1)
    raise RuntimeError("%s did not come up within %d s" % (what, seconds))


def port_open(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
        return True
    except OSError:
        return False


class Daemons:
    """Processes a test started; stop() ends exactly these, by process id."""

    def __init__(self):
        self.procs = []

    def start(self, cmd, log, **kw):
        p = subprocess.Popen(cmd, stdout=open(log, "a"), stderr=subprocess.STDOUT, **kw)
        self.procs.append(p)
        return p

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
        for p in reversed(self.procs):
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def missing(programs):
    return [p for p in programs if shutil.which(p) is None and not os.path.exists(p)]


def start_sshd(d, tmp):
    """An sshd on a free loopback port that lets this user in with a key made
    here. Returns the sshlogin line for GNU parallel."""
    key = os.path.join(tmp, "id_test")
    host_key = os.path.join(tmp, "host_key")
    for k in (key, host_key):
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", k], check=True)
    shutil.copy(key + ".pub", os.path.join(tmp, "authorized_keys"))
    port = free_port()
    config = os.path.join(tmp, "sshd_config")
    with open(config, "w") as f:
        f.write("Port %d\nListenAddress 127.0.0.1\nHostKey %s\nAuthorizedKeysFile %s\nPidFile %s\n"
                "StrictModes no\nUsePAM no\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                "PermitRootLogin prohibit-password\n" % (
                    port, host_key, os.path.join(tmp, "authorized_keys"), os.path.join(tmp, "sshd.pid")))
    if os.geteuid() == 0:
        os.makedirs("/run/sshd", exist_ok=True)  # sshd's privilege separation folder
    d.start([shutil.which("sshd") or "/usr/sbin/sshd", "-D", "-e", "-f", config], os.path.join(tmp, "sshd.log"))
    wait_for(lambda: port_open(port), 10, "sshd")
    user = os.environ.get("USER") or __import__("pwd").getpwuid(os.getuid()).pw_name
    return ("ssh -p %d -i %s -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes "
            "-o LogLevel=ERROR %s@127.0.0.1" % (port, key, user))


def give_loopback_a_neighbour():
    """Inside a private namespace with loopback alone, getaddrinfo's
    AI_ADDRCONFIG finds no address and Slurm cannot resolve even 127.0.0.1:
    a veth pair with a private address mends that."""
    if subprocess.run(["ip", "-4", "addr", "show", "scope", "global"], stdout=subprocess.PIPE,
                      text=True).stdout.strip():
        return
    for cmd in (["ip", "link", "add", "qv0", "type", "veth", "peer", "name", "qv1"],
                ["ip", "addr", "add", "10.213.0.1/24", "dev", "qv0"],
                ["ip", "link", "set", "qv0", "up"], ["ip", "link", "set", "qv1", "up"]):
        subprocess.run(cmd, check=True)


def start_slurm(d, tmp, cpus=2):
    """munged, slurmctld and slurmd for one node; returns the environment
    that points sbatch and squeue at it."""
    give_loopback_a_neighbour()
    for sub in ("state", "spool", "munge", "log"):
        os.makedirs(os.path.join(tmp, sub), mode=0o700, exist_ok=True)
    key = os.path.join(tmp, "munge.key")
    with open(key, "wb") as f:
        f.write(os.urandom(1024))
    os.chmod(key, 0o400)
    sock = os.path.join(tmp, "munge", "munge.socket")
    d.start(["munged", "-F", "-f", "--socket=" + sock, "--key-file=" + key,
             "--pid-file=" + os.path.join(tmp, "munge", "munged.pid"), "--log-file=" + os.path.join(tmp, "log", "munged.log"),
             "--seed-file=" + os.path.join(tmp, "munge", "seed")], os.path.join(tmp, "log", "munged.out"))
    wait_for(lambda: os.path.exists(sock), 10, "munged")
    import pwd
    user = pwd.getpwuid(os.getuid()).pw_name
    ctl, node = free_port(), free_port()
    conf = os.path.join(tmp, "slurm.conf")
    with open(conf, "w") as f:
        f.write("""ClusterName=quorvane-test
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort={ctl}
SlurmdPort={node}
AuthType=auth/munge
AuthInfo=socket={sock}
CredType=cred/munge
SlurmUser={user}
SlurmdUser={user}
StateSaveLocation={tmp}/state
SlurmdSpoolDir={tmp}/spool
SlurmctldPidFile={tmp}/slurmctld.pid
SlurmdPidFile={tmp}/slurmd.pid
SlurmctldLogFile={tmp}/log/slurmctld.log
SlurmdLogFile={tmp}/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/builtin
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
MpiDefault=none
ReturnToService=2
MinJobAge=30
KillWait=5
NodeName=localhost NodeAddr=127.0.0.1 CPUs={cpus} State=UNKNOWN
PartitionName=batch Nodes=localhost Default=YES MaxTime=INFINITE State=UP
""".format(ctl=ctl, node=node, sock=sock, user=user, tmp=tmp, cpus=cpus))
    env = dict(os.environ, SLURM_CONF=conf)
    d.start(["slurmctld", "-D", "-f", conf], os.path.join(tmp, "log", "slurmctld.out"), env=env)
    d.start(["slurmd", "-D", "-N", "localhost", "-f", conf], os.path.join(tmp, "log", "slurmd.out"), env=env)

    def idle():
        r = subprocess.run(["sinfo", "--noheader", "--format", "%t"], env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True)
        return r.returncode == 0 and r.stdout.strip() == "idle"

    wait_for(idle, 30, "the Slurm node")
    return env
