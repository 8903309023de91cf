// The portable part of the COM library grows here.
