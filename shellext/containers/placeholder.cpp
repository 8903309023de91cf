// The pointer list and the hash map grow here.
