// Host back end: to be written.
