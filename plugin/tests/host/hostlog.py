"""The call log of the stand-in host.

Every stand-in records each call made on it here, in order, as a tuple whose
first element names the call. Tests clear the log, drive the module and then
compare what was called, in what order and with which arguments.
"""

calls = []


def record(*call):
    calls.append(call)


def clear():
    calls.clear()


def named(name):
    """The recorded calls with the given name, in order."""
    return [call for call in calls if call[0] == name]
