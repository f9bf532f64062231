// (not yet built)
