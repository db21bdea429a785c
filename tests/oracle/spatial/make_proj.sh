#!/bin/sh
# Expected Albers coordinates from PROJ's proj command (Debian proj-bin).
# Each output line: set, lon, lat, x, y (metres, 10 decimals).
set -e
out=albers_proj.csv
echo "set,lon,lat,x,y" > $out
run() {
  set_id=$1; shift
  params="$1"; shift
  for p in "$@"; do
    lon=${p%,*}; lat=${p#*,}
    xy=$(echo "$lon $lat" | proj -f "%.10f" $params)
    echo "$set_id,$lon,$lat,$(echo $xy | tr ' ' ',')" >> $out
  done
}
P1="+proj=aea +lat_0=35 +lon_0=105 +lat_1=25 +lat_2=47 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs"
P2="+proj=aea +lat_0=-23.5 +lon_0=132 +lat_1=-18 +lat_2=-36 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs"
P3="+proj=aea +lat_0=0 +lon_0=180 +lat_1=10 +lat_2=10 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs"
run 1 "$P1" 105,35 73.5,18.2 134.7,53.5 100.123456,30.654321 120,40 90,25
run 2 "$P2" 132,-23.5 113.2,-10.5 153.6,-43.6 140.5,-30.25 120,-35
run 3 "$P3" 180,10 170,5 -170,15 175.5,-5 -179.9,20
