"""Stand-in for the host's action maps."""

from hostlog import record


class NumberActionMap:
    def __init__(self, contexts, actions, prio=0):
        record("NumberActionMap", contexts, actions, prio)
        self.contexts = contexts
        self.actions = actions
        self.prio = prio

    def fire(self, action):
        """Calls the handler bound to `action` the way the host does for a key press."""
        handler = self.actions[action]
        if action in "0123456789" and len(action) == 1:
            return handler(int(action))
        return handler()
