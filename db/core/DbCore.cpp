// The database foundation library; its units are in the files beside this one.
