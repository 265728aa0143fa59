# Hamlib's Python binding (python3-hamlib) as radio software uses it: the network rig (model 2)
# at ADDRESS, tuned, read back, a mode chosen and read back, the squelch and PTT asked.
# Prints one "name: status value" line per call. Usage: python_hamlib.py ADDRESS FREQUENCY_HZ
import sys

import Hamlib

Hamlib.rig_set_debug(Hamlib.RIG_DEBUG_NONE)
rig = Hamlib.Rig(2)  # NET rigctl
rig.set_conf("rig_pathname", sys.argv[1])
rig.open()
print("open: %d" % rig.error_status)
rig.set_freq(Hamlib.RIG_VFO_CURR, float(sys.argv[2]))
print("set_freq: %d" % rig.error_status)
frequency = rig.get_freq()
print("get_freq: %d %d" % (rig.error_status, int(frequency)))
rig.set_mode(Hamlib.RIG_MODE_CW, 500)
print("set_mode: %d" % rig.error_status)
mode, width = rig.get_mode()
print("get_mode: %d %s %d" % (rig.error_status, Hamlib.rig_strrmode(mode), width))
vfo = rig.get_vfo()
print("get_vfo: %d %s" % (rig.error_status, Hamlib.rig_strvfo(vfo)))
dcd = rig.get_dcd()
print("get_dcd: %d %d" % (rig.error_status, dcd))
rig.get_ptt()
print("get_ptt: %d" % rig.error_status)
rig.close()
