"""The Debian package's driver in pcscd, as a user of the packages meets it.

tests/install/check_packages.sh installs the packages into a scratch root
(Q8_PACKAGE_ROOT) and runs this file.  The configuration the package puts in
/etc/reader.conf.d/ is read as it was installed; the driver it names, at
/usr/lib/pcsc/drivers/serial/, is the root's, bound over that directory for
the test's pcscd alone, and the library comes from the root's libdir.
"""

import glob
import os
import re

import pytest

import conftest
from conftest import Context, Pcscd, wait_until

ROOT = os.environ.get("Q8_PACKAGE_ROOT")
pytestmark = pytest.mark.skipif(not ROOT, reason="Q8_PACKAGE_ROOT names no installed packages")
DRIVER_DIR = "/usr/lib/pcsc/drivers/serial"


def packaged_configuration():
    with open(os.path.join(ROOT, "etc/reader.conf.d/q8api")) as f:
        return f.read()


def driver_mounts():
    """The root's directory bound over the system's, the nearest that exists."""
    if not conftest.PRIVATE_RUN:
        pytest.skip("binding the root's driver directory needs root and mount namespaces")
    target = DRIVER_DIR
    while not os.path.isdir(target):
        target = os.path.dirname(target)
    assert target.startswith("/usr/lib/pcsc"), "pcscd's driver directory is missing"
    return [(ROOT + target, target)]


def library_env():
    (libdir,) = glob.glob(os.path.join(ROOT, "usr/lib/*/libq8api.so.1"))
    return {"LD_LIBRARY_PATH": os.path.dirname(libdir)}


def test_the_packaged_configuration_is_inactive_until_the_device_is_named():
    text = packaged_configuration()
    assert not re.search(r"^[^#\n]", text, re.M)
    assert re.search(r"^#LIBPATH\s+%s/libifd_q8.so$" % DRIVER_DIR, text, re.M)
    pcscd = Pcscd(None, conf_text=text, mounts=driver_mounts(), env_extra=library_env())
    try:
        ctx = Context()
        assert not wait_until(lambda: ctx.readers(), 2)
        ctx.release()
    finally:
        pcscd.stop()


def test_pcscd_finds_the_packaged_driver_once_the_device_is_named(make_stack):
    # The edit the file asks for: the three lines without their '#', the
    # reader's device in DEVICENAME.
    text, edits = re.subn(r"^#(FRIENDLYNAME|DEVICENAME|LIBPATH)(\s)", r"\1\2",
                          packaged_configuration(), flags=re.M)
    assert edits == 3
    text, edits = re.subn(r"^(DEVICENAME\s+)/dev/ttyUSB0", r"\1@DEVICE@", text, flags=re.M)
    assert edits == 1
    s = make_stack("cpu", conf_text=text, mounts=driver_mounts(), env=library_env())
    assert s.readers[0] == "Q8 reader 00 00"
    assert "%s/libifd_q8.so" % DRIVER_DIR in s.pcscd.log()
    assert s.wait_present(s.contact)
    assert s.card_answers()
