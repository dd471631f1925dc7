"""Stand-in for the host's screen base class."""

from hostlog import record


class Window:
    """A widget's or window's `instance`: records where it was moved and how sized."""

    def __init__(self, owner):
        self.owner = owner
        self.position = None
        self.size = None

    def move(self, point):
        record("move", self.owner, point.x(), point.y())
        self.position = (point.x(), point.y())

    def resize(self, size):
        record("resize", self.owner, size.width(), size.height())
        self.size = (size.width(), size.height())


class ScreenMeta(type):
    """Records how classes deriving from Screen are created, as a class statement would."""

    created = []

    @classmethod
    def __prepare__(mcls, name, bases, **kwargs):
        record("ScreenMeta.__prepare__", name, bases)
        return {}

    def __new__(mcls, name, bases, namespace, **kwargs):
        record("ScreenMeta.__new__", name, bases, list(namespace))
        cls = super().__new__(mcls, name, bases, namespace, **kwargs)
        mcls.created.append(cls)
        return cls


class Screen(dict, metaclass=ScreenMeta):
    """Components are registered by item assignment, as on the host."""

    def __init__(self, session):
        record("Screen.__init__", self, session)
        dict.__init__(self)
        self.session = session
        self.instance = Window("window")
        self.closed_with = []

    def __setitem__(self, name, component):
        record("setitem", name, component)
        dict.__setitem__(self, name, component)

    def close(self, *retval):
        record("close", *retval)
        self.closed_with.append(retval)
