// The virtual module.
