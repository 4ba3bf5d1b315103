int devif_scan_placeholder;
