// The shared object needs one source of its own; the exports themselves live
// in the front end's library, which the core takes whole.
