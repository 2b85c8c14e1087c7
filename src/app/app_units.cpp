// Anchors the program's unit library so that it is never empty.
