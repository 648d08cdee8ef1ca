// Filled in with the file picker.
