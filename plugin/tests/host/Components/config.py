"""Stand-in for the host's settings tree: just the one setting the box reads."""


class _Node:
    pass


config = _Node()
config.plugins = _Node()
config.plugins.Sonaro = _Node()
config.plugins.Sonaro.ActSkin = _Node()
config.plugins.Sonaro.ActSkin.value = "Default"
