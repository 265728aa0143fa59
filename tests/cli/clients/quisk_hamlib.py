# Drives Quisk's Hamlib hardware module (quisk_hardware_hamlib.py) without Quisk's window: the
# module's own HeartBeat runs as Quisk's main loop would run it, ten times a second and more,
# while the user has tuned to a frequency. Prints what the module sent and what it believes
# the radio is at. Usage: quisk_hamlib.py PORT FREQUENCY_HZ
import importlib.util
import sys
import time

spec = importlib.util.find_spec("quisk")
if spec is None or not spec.submodule_search_locations:
    sys.exit("quisk is not installed")
sys.path.insert(0, spec.submodule_search_locations[0])
import quisk_hardware_hamlib  # noqa: E402


class Conf:
    correct_smeter = 0
    use_sidetone = 0
    name_of_sound_capt = ""


class App:
    pass


port = int(sys.argv[1])
frequency = int(sys.argv[2])
hardware = quisk_hardware_hamlib.Hardware(App(), Conf())
hardware.hamlib_rigctld_port = port
sent = []
send = hardware.HamlibSend


def record(text):
    sent.append(text)
    send(text)


hardware.HamlibSend = record
hardware.open()
hardware.ChangeFrequency(frequency, frequency)
deadline = time.time() + 10
# Until the module has seen the frequency answered back and polled it once more.
while time.time() < deadline and not (hardware.radio_freq is not None and
                                      any(t == "|f\n" for t in sent)):
    hardware.HeartBeat()
    time.sleep(0.01)
hardware.close()
for text in sent:
    print("sent " + text.strip())
print("mode %s frequency %s" % (hardware.radio_mode, hardware.radio_freq))
