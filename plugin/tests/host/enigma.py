"""Stand-in for the host's `enigma` module: geometry values and the desktop."""

from hostlog import record


class ePoint:
    def __init__(self, x, y):
        record("ePoint", x, y)
        self._x, self._y = x, y

    def x(self):
        return self._x

    def y(self):
        return self._y

    def __eq__(self, other):
        return isinstance(other, ePoint) and (self._x, self._y) == (other._x, other._y)

    def __repr__(self):
        return f"ePoint({self._x}, {self._y})"


class eSize:
    def __init__(self, width, height):
        record("eSize", width, height)
        self._width, self._height = width, height

    def width(self):
        return self._width

    def height(self):
        return self._height

    def __eq__(self, other):
        return isinstance(other, eSize) and (self._width, self._height) == (other._width, other._height)

    def __repr__(self):
        return f"eSize({self._width}, {self._height})"


class _DesktopSize:
    def __init__(self, width, height):
        self._width, self._height = width, height

    def width(self):
        return self._width

    def height(self):
        return self._height


class Desktop:
    """Desktop 0. Tests change `width` and `height` to simulate a resolution."""

    width = 1280
    height = 720

    def size(self):
        record("desktop.size")
        return _DesktopSize(self.width, self.height)


desktop = Desktop()


def getDesktop(number):
    record("getDesktop", number)
    return desktop
