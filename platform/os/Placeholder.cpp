// Replaced as the file layer is written.
