// end-to-end runs of prokea (being written)
